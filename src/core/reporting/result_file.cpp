#include "reporting/result_file.h"

#include <cstdio>
#include <initializer_list>
#include <limits>

#include "failure/check_os.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/brief_holders.h"
#include "support/file_errors.h"

namespace lu {

namespace {

// LOCALE_STIME holds at most four characters with its NUL; anything that
// does not fit is longer than one byte and gives ":" either way.
constexpr int kSeparatorBufferSize = 16;

std::string TwoDigits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value);
  return text;
}

Handle OpenPastBriefHolders(Platform& os, const std::string& path, Dword access,
                            Dword disposition) {
  Handle opened = kInvalidHandle;
  TriedPastBriefHolders(os, [&] {
    opened = os.CreateFileA(path, access, 0, disposition, win::FILE_ATTRIBUTE_NORMAL);
    return opened != kInvalidHandle;
  });
  return opened;
}

}  // namespace

std::string ReadTimeSeparator(Platform& os) {
  char buffer[kSeparatorBufferSize] = {};
  // The count includes the terminating NUL: 1 is an empty separator, 2 one
  // byte, 0 a failed read.
  const int count =
      os.GetLocaleInfoA(os.GetThreadLocale(), win::LOCALE_STIME, buffer, kSeparatorBufferSize);
  if (count == 1)
    return {};
  if (count == 2)
    return std::string(1, buffer[0]);
  return ":";
}

std::string FormatResultTime(const SystemTime& time, std::string_view separator) {
  char date[32];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u ", unsigned{time.Year}, unsigned{time.Month},
                unsigned{time.Day});
  std::string text(date);
  text += TwoDigits(time.Hour);
  text += separator;
  text += TwoDigits(time.Minute);
  text += separator;
  text += TwoDigits(time.Second);
  return text;
}

void WriteResult(Context& ctx, const std::string& jobDir, const std::string& target,
                 std::string_view status, std::string_view detail) {
  Platform& os = ctx.Os;
  SystemTime now;
  os.GetLocalTime(now);
  const std::string time = FormatResultTime(now, ctx.TimeSeparator);
  std::string text;
  for (const std::string_view part :
       {std::string_view("status="), status, std::string_view("\r\ntime="), std::string_view(time),
        std::string_view("\r\ntarget="), std::string_view(target), std::string_view("\r\ndetail="),
        detail, std::string_view("\r\n")}) {
    text += part;
  }
  if (text.size() > std::numeric_limits<Dword>::max())
    RaiseStreamWriteError();
  const std::string temporary = jobDir + "\\result.tmp";
  const std::string report = jobDir + "\\result.txt";

  // "result.txt" is never written over, not even when the volume has no
  // room for "result.tmp": it may be the only whole report, and bytes
  // written over it can be cut short or, at a power cut, lost. Without room
  // the previous report stays.
  ScopedObject file =
      ScopedFile(os, OpenPastBriefHolders(os, temporary, win::GENERIC_READ | win::GENERIC_WRITE,
                                          win::CREATE_ALWAYS));
  if (!file.Valid())
    RaiseCannotCreate(os, temporary, os.GetLastError());
  const auto size = static_cast<Dword>(text.size());
  Dword written = 0;
  if (!os.WriteFile(file.Get(), text.data(), size, written) || written != size)
    RaiseStreamWriteError();
  // The move below is made durable at once; the bytes it carries must be so
  // before it, or a power cut leaves an empty or zeroed "result.txt".
  CheckOs(os, os.FlushFileBuffers(file.Get()), "刷新更新结果");
  // Closed before the move, which a handle without sharing would refuse.
  file.Close();
  // Replacing in one write-through move: a reader finds the previous report
  // or the new one, never a partial file. A reader that has it open at that
  // moment holds the move off until it lets go.
  const bool moved = TriedPastBriefHolders(os, [&] {
    return os.MoveFileExA(temporary, report,
                          win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH);
  });
  CheckOs(os, moved, "保存更新结果");
}

}  // namespace lu
