#include "console_output.h"

#include <algorithm>
#include <limits>

#include "failure/errors.h"
#include "platform/win_constants.h"
#include "reasons/reason_report.h"

namespace lu::tool {

namespace {

// The text in the console's code page, from its UTF-16 form; nothing when
// it cannot be had.
std::string InConsoleCodePage(Context& ctx, unsigned codePage, const std::u16string& wide) {
  Platform& os = ctx.Os;
  const int wideLength = static_cast<int>(wide.size());
  // Four bytes a UTF-16 unit covers every code page, UTF-8 included.
  std::string text(static_cast<std::size_t>(wideLength) * 4, '\0');
  const int written = os.WideCharToMultiByte(codePage, 0, wide.data(), wideLength, text.data(),
                                             static_cast<int>(text.size()), nullptr);
  if (written == 0)
    return {};
  text.resize(static_cast<std::size_t>(written));
  return text;
}

bool FitsAConversion(const std::string& ansi) {
  return !ansi.empty() && ansi.size() <= std::numeric_limits<int>::max() / 4;
}

// A message of one line or several as one line: the helper's detail may
// run over several, and a word of the command line may hold line ends.
template <typename Text>
Text OneLine(Text text) {
  for (auto& c : text) {
    if (c == '\r' || c == '\n')
      c = ' ';
  }
  return text;
}

// Decoded line by line before the line ends go, so that each line is
// recognised as the message it is.
std::string ConsoleMessage(Context& ctx, const std::string& ansi) {
  const unsigned codePage = ctx.Os.GetConsoleOutputCP();
  if (codePage == 0 || !FitsAConversion(ansi))
    return OneLine(ansi);
  std::string text;
  try {
    text = InConsoleCodePage(ctx, codePage, OneLine(launcher::reasons::MessageUtf16(ctx, ansi)));
  } catch (const EFailure&) {
  }
  return text.empty() ? OneLine(ansi) : text;
}

}  // namespace

std::string ConsoleText(Context& ctx, const std::string& ansi) {
  Platform& os = ctx.Os;
  const unsigned codePage = os.GetConsoleOutputCP();
  if (codePage == 0 || !FitsAConversion(ansi))
    return ansi;
  const int length = static_cast<int>(ansi.size());
  std::u16string wide(ansi.size(), u'\0');
  const int wideLength =
      os.MultiByteToWideChar(win::CP_ACP, 0, ansi.data(), length, wide.data(), length);
  if (wideLength == 0)
    return ansi;
  wide.resize(static_cast<std::size_t>(wideLength));
  const std::string text = InConsoleCodePage(ctx, codePage, wide);
  return text.empty() ? ansi : text;
}

std::string FailureLine(Context& ctx, const std::string& message, const std::string& reason) {
  std::string line = ConsoleText(ctx, "login-update: ") + ConsoleMessage(ctx, message);
  if (!reason.empty())
    line += ConsoleText(ctx, " [reason " + reason + "]");
  return line + "\r\n";
}

void WriteFailure(Context& ctx, const std::string& message, const std::string& reason) {
  WriteBytes(ctx, win::STD_ERROR_HANDLE, FailureLine(ctx, message, reason));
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
