#include "reporting/result_file.h"

#include <cstdio>
#include <vector>

#include "failure/check_os.h"
#include "platform/win_constants.h"
#include "reporting/file_flush.h"
#include "support/brief_holders.h"
#include "support/text_lines.h"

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
  SystemTime now;
  ctx.Os.GetLocalTime(now);
  const std::vector<std::string> records = {
      "status=" + std::string(status),
      "time=" + FormatResultTime(now, ctx.TimeSeparator),
      "target=" + target,
      "detail=" + std::string(detail),
  };
  const std::string temporary = jobDir + "\\result.tmp";
  WriteTextLines(ctx, temporary, records);
  // The move below is made durable at once; the bytes it carries must be so
  // before it, or a power cut leaves an empty or zeroed "result.txt".
  FlushFileToDisk(ctx.Os, temporary, "打开更新结果", "刷新更新结果");
  // Replacing in one write-through move: a reader finds the previous report
  // or the new one, never a partial file. A reader that has it open at that
  // moment holds the move off until it lets go.
  const std::string report = jobDir + "\\result.txt";
  const bool moved = TriedPastBriefHolders(ctx.Os, [&] {
    return ctx.Os.MoveFileExA(temporary, report,
                              win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH);
  });
  CheckOs(ctx.Os, moved, "保存更新结果");
}

}  // namespace lu
