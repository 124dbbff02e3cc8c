// The reading of results and of the last update of a launcher.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ansi_text.h"
#include "c_api_common.h"
#include "launcher_context.h"
#include "platform/win32/win32_platform.h"
#include "reasons/reason_report.h"
#include "status/job_status.h"
#include "status/result_reader.h"

namespace {

using lu::capi::CopyText;
using lu::capi::CopyUtf8;
using lu::capi::Guarded;
using lu::capi::Required;
using lu::capi::TextArgument;
using lu::capi::WideText;
using lu::launcher::ELauncher;
using lu::launcher::TFailureKind;

void FillResult(lu::Context& ctx, const lu::launcher::TResultRecord& record, LU_RESULT& result) {
  bool whole = CopyText(ctx.Dbcs, record.Status, result.status, sizeof result.status);
  whole = CopyText(ctx.Dbcs, record.Time, result.time, sizeof result.time) && whole;
  whole = CopyText(ctx.Dbcs, record.Target, result.target, sizeof result.target) && whole;
  whole = CopyText(ctx.Dbcs, record.Detail, result.detail, sizeof result.detail) && whole;
  whole = CopyUtf8(lu::launcher::reasons::MessageUtf8(ctx, record.Detail), result.detail_utf8,
                   sizeof result.detail_utf8) &&
          whole;
  result.truncated = whole ? 0 : 1;
}

// The reasons of a detail, into either form of the last update.
template <typename Last, typename Fill>
void FillReasons(const std::string& detail, Last& out, Fill&& fillTexts) {
  const lu::launcher::reasons::TReasonReport report =
      lu::launcher::reasons::TReasonReport::Of(detail);
  out.reason = report.FirstReason();
  const std::vector<int> further = report.FurtherReasons();
  out.further_reason_count =
      static_cast<int>(std::min<std::size_t>(further.size(), LU_FURTHER_REASONS));
  std::copy(further.begin(), further.begin() + out.further_reason_count, out.further_reasons);
  fillTexts(report);
}

int StateCode(lu::launcher::TJobState state) {
  using lu::launcher::TJobState;
  switch (state) {
    case TJobState::NoJob:
      return LU_JOB_NONE;
    case TJobState::NotStarted:
      return LU_JOB_NOT_STARTED;
    case TJobState::Running:
      return LU_JOB_RUNNING;
    case TJobState::Succeeded:
      return LU_JOB_SUCCEEDED;
    case TJobState::Failed:
      return LU_JOB_FAILED;
    case TJobState::Interrupted:
      return LU_JOB_INTERRUPTED;
    case TJobState::Unreadable:
      return LU_JOB_UNREADABLE;
    case TJobState::Unchanged:
      return LU_JOB_UNCHANGED;
  }
  return LU_JOB_UNREADABLE;
}

int TargetCode(lu::launcher::TTargetExe exe) {
  using lu::launcher::TTargetExe;
  switch (exe) {
    case TTargetExe::Unknown:
      return LU_TARGET_UNKNOWN;
    case TTargetExe::Absent:
      return LU_TARGET_ABSENT;
    case TTargetExe::NewExe:
      return LU_TARGET_NEW_EXE;
    case TTargetExe::PreviousExe:
      return LU_TARGET_PREVIOUS_EXE;
    case TTargetExe::Other:
      return LU_TARGET_OTHER;
  }
  return LU_TARGET_UNKNOWN;
}

// JobDir\result.txt in its records; nullopt when there is none.
std::optional<lu::launcher::TResultRecord> ReadRecord(lu::Context& ctx, const std::string& dir) {
  const std::optional<std::string> text = lu::launcher::ReadResultText(ctx, dir);
  if (!text)
    return std::nullopt;
  std::optional<lu::launcher::TResultRecord> record = lu::launcher::ParseResult(*text);
  if (!record)
    throw ELauncher(TFailureKind::System, "更新结果文件的格式无法识别：" + dir + "\\result.txt");
  return record;
}

using TLastUpdateQuery =
    std::function<lu::launcher::TLastUpdate(lu::Context&, const std::string& target)>;

TLastUpdateQuery AfterWaiting(DWORD timeoutMs) {
  return [timeoutMs](lu::Context& ctx, const std::string& path) {
    return lu::launcher::WaitForLastUpdate(ctx, path, timeoutMs);
  };
}

int LastUpdate(const char* target, LU_LAST_UPDATE* last, LU_ERROR* error,
               const TLastUpdateQuery& query) {
  if (last)
    *last = LU_LAST_UPDATE{};
  return Guarded(error, [&] {
    const std::string path = TextArgument(target, "target");
    LU_LAST_UPDATE& out = Required(last, "last");
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    const lu::launcher::TLastUpdate update = query(ctx, path);
    out.state = StateCode(update.State);
    out.target_exe = TargetCode(update.Target);
    if (!CopyText(ctx.Dbcs, update.JobDir, out.job_dir, sizeof out.job_dir))
      throw ELauncher(TFailureKind::Argument, "任务目录路径过长：" + update.JobDir);
    if (update.Result) {
      FillResult(ctx, *update.Result, out.result);
      out.has_result = 1;
      FillReasons(update.Result->Detail, out, [&](const auto& report) {
        CopyUtf8(std::string(report.FirstName()), out.reason_name, sizeof out.reason_name);
        CopyUtf8(report.EnglishUtf8(ctx), out.reason_text, sizeof out.reason_text);
      });
    }
    out.helper_at_work = update.HelperAtWork ? 1 : 0;
  });
}

// Copies text into a fixed buffer, cut before a surrogate pair it would
// split; true when it all fitted.
template <std::size_t N>
bool CopyWide(const std::u16string& text, wchar_t (&buffer)[N]) {
  std::size_t length = std::min(text.size(), N - 1);
  if (length < text.size() && length > 0 && (text[length] & 0xFC00) == 0xDC00)
    --length;
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), buffer);
  buffer[length] = L'\0';
  return length == text.size();
}

void FillResultW(lu::Context& ctx, const lu::launcher::TResultRecord& record, LU_RESULT_W& result) {
  using lu::launcher::Utf16FromAnsi;
  bool whole = CopyWide(Utf16FromAnsi(ctx, record.Status), result.status);
  whole = CopyWide(Utf16FromAnsi(ctx, record.Time), result.time) && whole;
  whole = CopyWide(Utf16FromAnsi(ctx, record.Target), result.target) && whole;
  whole = CopyWide(lu::launcher::reasons::MessageUtf16(ctx, record.Detail), result.detail) && whole;
  result.truncated = whole ? 0 : 1;
}

int LastUpdateW(const wchar_t* target, LU_LAST_UPDATE_W* last, LU_ERROR* error,
                const TLastUpdateQuery& query) {
  if (last)
    *last = LU_LAST_UPDATE_W{};
  return Guarded(error, [&] {
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    const std::string path = WideText(ctx, target, "target");
    LU_LAST_UPDATE_W& out = Required(last, "last");
    const lu::launcher::TLastUpdate update = query(ctx, path);
    out.state = StateCode(update.State);
    out.target_exe = TargetCode(update.Target);
    if (!CopyWide(lu::launcher::Utf16FromAnsi(ctx, update.JobDir), out.job_dir))
      throw ELauncher(TFailureKind::Argument, "任务目录路径过长：" + update.JobDir);
    if (update.Result) {
      FillResultW(ctx, *update.Result, out.result);
      out.has_result = 1;
      FillReasons(update.Result->Detail, out, [&](const auto& report) {
        using lu::launcher::Utf16FromUtf8;
        CopyWide(Utf16FromUtf8(ctx, std::string(report.FirstName())), out.reason_name);
        CopyWide(Utf16FromUtf8(ctx, report.EnglishUtf8(ctx)), out.reason_text);
      });
    }
    out.helper_at_work = update.HelperAtWork ? 1 : 0;
  });
}

}  // namespace

extern "C" {

int WINAPI LuReadResultA(const char* job_dir, LU_RESULT* result, int* found, LU_ERROR* error) {
  if (result)
    *result = LU_RESULT{};
  if (found)
    *found = 0;
  return Guarded(error, [&] {
    const std::string dir = TextArgument(job_dir, "job_dir");
    LU_RESULT& out = Required(result, "result");
    int& foundOut = Required(found, "found");
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    if (const auto record = ReadRecord(ctx, dir)) {
      FillResult(ctx, *record, out);
      foundOut = 1;
    }
  });
}

int WINAPI LuGetLastUpdateA(const char* target, LU_LAST_UPDATE* last, LU_ERROR* error) {
  return LastUpdate(target, last, error, lu::launcher::LastUpdateOf);
}

int WINAPI LuWaitLastUpdateA(const char* target, DWORD timeout_ms, LU_LAST_UPDATE* last,
                             LU_ERROR* error) {
  return LastUpdate(target, last, error, AfterWaiting(timeout_ms));
}

int WINAPI LuReadResultW(const wchar_t* job_dir, LU_RESULT_W* result, int* found, LU_ERROR* error) {
  if (result)
    *result = LU_RESULT_W{};
  if (found)
    *found = 0;
  return Guarded(error, [&] {
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    const std::string dir = WideText(ctx, job_dir, "job_dir");
    LU_RESULT_W& out = Required(result, "result");
    int& foundOut = Required(found, "found");
    if (const auto record = ReadRecord(ctx, dir)) {
      FillResultW(ctx, *record, out);
      foundOut = 1;
    }
  });
}

int WINAPI LuGetLastUpdateW(const wchar_t* target, LU_LAST_UPDATE_W* last, LU_ERROR* error) {
  return LastUpdateW(target, last, error, lu::launcher::LastUpdateOf);
}

int WINAPI LuWaitLastUpdateW(const wchar_t* target, DWORD timeout_ms, LU_LAST_UPDATE_W* last,
                             LU_ERROR* error) {
  return LastUpdateW(target, last, error, AfterWaiting(timeout_ms));
}

}  // extern "C"
