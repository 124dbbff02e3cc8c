#include "console_output.h"

#include <algorithm>
#include <limits>

#include "platform/win_constants.h"

namespace lu::tool {

std::string ConsoleText(Context& ctx, const std::string& ansi) {
  Platform& os = ctx.Os;
  const unsigned codePage = os.GetConsoleOutputCP();
  if (codePage == 0 || ansi.empty() || ansi.size() > std::numeric_limits<int>::max() / 4)
    return ansi;
  const int length = static_cast<int>(ansi.size());
  std::u16string wide(ansi.size(), u'\0');
  const int wideLength =
      os.MultiByteToWideChar(win::CP_ACP, 0, ansi.data(), length, wide.data(), length);
  if (wideLength == 0)
    return ansi;
  // Four bytes a UTF-16 unit covers every code page, UTF-8 included.
  std::string text(static_cast<std::size_t>(wideLength) * 4, '\0');
  const int written = os.WideCharToMultiByte(codePage, 0, wide.data(), wideLength, text.data(),
                                             static_cast<int>(text.size()), nullptr);
  if (written == 0)
    return ansi;
  text.resize(static_cast<std::size_t>(written));
  return text;
}

void WriteBytes(Context& ctx, Dword which, const std::string& bytes) {
  Platform& os = ctx.Os;
  const Handle handle = os.GetStdHandle(which);
  if (handle == 0 || handle == kInvalidHandle)
    return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    Dword written = 0;
    const auto chunk = static_cast<Dword>(std::min<std::size_t>(bytes.size() - done, 65536));
    // A closed pipe or a full disk leaves nothing to tell it to.
    if (!os.WriteFile(handle, bytes.data() + done, chunk, written) || written == 0)
      return;
    done += written;
  }
}

void WriteAnsiText(Context& ctx, Dword which, const std::string& ansi) {
  WriteBytes(ctx, which, ConsoleText(ctx, ansi));
}

}  // namespace lu::tool
