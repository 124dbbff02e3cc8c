#include "support/text_lines.h"

#include <limits>

#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/file_errors.h"

namespace lu {

namespace {

constexpr Dword kLargestReadableFile = 0x7FFFFFFF;

std::string ReadWholeFile(Platform& os, const std::string& path) {
  const Handle handle = os.CreateFileA(path, win::GENERIC_READ, win::FILE_SHARE_READ,
                                       win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  if (handle == kInvalidHandle) {
    const Dword code = os.GetLastError();
    RaiseCannotOpen(os, path, code);
  }
  const ScopedObject file = ScopedFile(os, handle);

  Dword sizeHigh = 0;
  const Dword size = os.GetFileSize(handle, &sizeHigh);
  // A 32-bit process cannot hold a file of 2 GiB or more: it is refused
  // before anything is allocated for it. 0xFFFFFFFF, the failure value, lies
  // above that bound too.
  if (sizeHigh != 0 || size > kLargestReadableFile)
    RaiseStreamReadError();

  std::string text(size, '\0');
  if (size == 0)
    return text;
  Dword read = 0;
  // Half a file parsed as a whole one would silently lose settings.
  if (!os.ReadFile(handle, text.data(), size, read) || read != size)
    RaiseStreamReadError();
  return text;
}

std::vector<std::string> SplitLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    while (i < text.size() && text[i] != '\r' && text[i] != '\n')
      ++i;
    lines.emplace_back(text.substr(start, i - start));
    if (i < text.size() && text[i] == '\r')
      ++i;
    if (i < text.size() && text[i] == '\n')
      ++i;
  }
  return lines;
}

}  // namespace

std::vector<std::string> ReadTextLines(Context& ctx, const std::string& path) {
  return SplitLines(ReadWholeFile(ctx.Os, path));
}

void WriteTextLines(Context& ctx, const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }

  Platform& os = ctx.Os;
  const Handle handle = os.CreateFileA(path, win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                       win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL);
  if (handle == kInvalidHandle) {
    const Dword code = os.GetLastError();
    RaiseCannotCreate(os, path, code);
  }
  const ScopedObject file = ScopedFile(os, handle);

  if (text.empty())
    return;
  if (text.size() > std::numeric_limits<Dword>::max())
    RaiseStreamWriteError();
  const auto size = static_cast<Dword>(text.size());
  Dword written = 0;
  if (!os.WriteFile(handle, text.data(), size, written) || written != size) {
    RaiseStreamWriteError();
  }
}

}  // namespace lu
