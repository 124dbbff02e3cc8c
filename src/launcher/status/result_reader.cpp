#include "status/result_reader.h"

#include "failure/check_os.h"
#include "launcher_failure.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"

namespace lu::launcher {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// A result is a few lines; anything far larger is not one.
constexpr Dword kLargestResult = 1 << 20;
constexpr int kAttempts = 20;
constexpr Dword kRetryPauseMs = 5;

enum class TReadOutcome { Read, Absent, Busy };

// One open, one read, one close: the handle is held for as short a time as
// Windows allows, since the helper's replacement of the file fails while any
// handle is open (under Wine even one that shares deletion).
TReadOutcome ReadOnce(Platform& os, const std::string& path, std::string& text, Dword& error) {
  const Handle handle =
      os.CreateFileA(path, win::GENERIC_READ,
                     win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                     win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  if (handle == kInvalidHandle) {
    error = os.GetLastError();
    if (error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND)
      return TReadOutcome::Absent;
    return TReadOutcome::Busy;
  }
  ScopedObject file = ScopedFile(os, handle);
  const Dword size = os.GetFileSize(handle, nullptr);
  if (size == win::INVALID_FILE_SIZE || size > kLargestResult) {
    error = size == win::INVALID_FILE_SIZE ? os.GetLastError() : win::ERROR_INVALID_PARAMETER;
    return TReadOutcome::Busy;
  }
  text.assign(size, '\0');
  Dword read = 0;
  const bool ok = size == 0 || os.ReadFile(handle, text.data(), size, read);
  error = ok ? 0 : os.GetLastError();
  file.Close();
  if (!ok)
    return TReadOutcome::Busy;
  text.resize(read);
  return TReadOutcome::Read;
}

}  // namespace

std::optional<TResultRecord> ParseResult(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"status=", "time=", "target=", "detail="};
  std::string fields[4];
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (text.substr(at, kKeys[i].size()) != kKeys[i])
      return std::nullopt;
    at += kKeys[i].size();
    // The detail runs up to the file's final line end and may hold line ends.
    const std::size_t end = i < 3 ? text.find(kLineEnd, at) : text.size() - kLineEnd.size();
    if (text.size() < at + kLineEnd.size() || end == std::string_view::npos || end < at ||
        text.substr(end, kLineEnd.size()) != kLineEnd) {
      return std::nullopt;
    }
    fields[i] = std::string(text.substr(at, end - at));
    at = end + kLineEnd.size();
  }
  return TResultRecord{fields[0], fields[1], fields[2], fields[3]};
}

std::optional<std::string> ReadResultText(Context& ctx, const std::string& jobDir) {
  Platform& os = ctx.Os;
  const std::string path = jobDir + "\\result.txt";
  Dword error = 0;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::string text;
    switch (ReadOnce(os, path, text, error)) {
      case TReadOutcome::Read:
        return text;
      case TReadOutcome::Absent:
        return std::nullopt;
      case TReadOutcome::Busy:
        if (attempt < kAttempts)
          os.Sleep(kRetryPauseMs);
        break;
    }
  }
  throw ELauncher(TFailureKind::System, OsFailureMessage(os, "读取更新结果：" + path, error));
}

std::optional<TResultRecord> ReadResult(Context& ctx, const std::string& jobDir) {
  const std::optional<std::string> text = ReadResultText(ctx, jobDir);
  return text ? ParseResult(*text) : std::nullopt;
}

}  // namespace lu::launcher
