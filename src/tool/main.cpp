#include <vector>

#include "console_output.h"
#include "launcher_context.h"
#include "platform/win32/win32_platform.h"
#include "platform/win_constants.h"
#include "run/command_line.h"
#include "tool.h"
#include "trust/platform/win32/win32_trust_platform.h"

int main() {
  lu::Win32Platform os;
  // Before anything loads a DLL: what the system's DLLs load comes from the
  // system directory, never from beside the tool.
  os.SetDefaultDllDirectories(lu::win::LOAD_LIBRARY_SEARCH_SYSTEM32);
  lu::Win32TrustPlatform trust;
  lu::Context ctx = lu::launcher::MakeContext(os, trust);
  // The words as the helper splits them, in the ANSI code page.
  std::vector<std::string> words = lu::SplitCommandLine(ctx.Dbcs, os.GetCommandLineA());
  if (!words.empty())
    words.erase(words.begin());
  lu::tool::TToolOutput output;
  const int code = lu::tool::RunTool(ctx, words, output);
  if (output.OutIsUtf8)
    lu::tool::WriteBytes(ctx, lu::win::STD_OUTPUT_HANDLE, output.Out);
  else
    lu::tool::WriteAnsiText(ctx, lu::win::STD_OUTPUT_HANDLE, output.Out);
  if (!output.Err.empty())
    lu::tool::WriteFailure(ctx, output.ErrMessage.empty() ? output.Err : output.ErrMessage,
                           output.ErrReason);
  return code;
}
