#include "status_text.h"

#include <cstdio>
#include <vector>

#include "ansi_text.h"
#include "reasons/reason_report.h"

namespace lu::tool {

namespace {

namespace reasons = launcher::reasons;
using launcher::TJobState;
using launcher::TTargetExe;

struct TStateName {
  TJobState State;
  const char* Key;    // in JSON
  const char* Words;  // in the text
};

constexpr TStateName kStates[] = {
    {TJobState::NoJob, "none", "没有任务"},
    {TJobState::NotStarted, "not-started", "未开始：更新程序未写入任何状态"},
    {TJobState::Running, "running", "进行中：更新程序持有更新锁"},
    {TJobState::Succeeded, "succeeded", "成功"},
    {TJobState::Failed, "failed", "失败"},
    {TJobState::Interrupted, "interrupted", "中断：更新程序未能结束，需要修复"},
    {TJobState::Unreadable, "unreadable", "无法识别的结果"},
    {TJobState::Unchanged, "unchanged", "未改动：更新在改动启动器的文件之前结束"},
};

struct TTargetName {
  TTargetExe Exe;
  const char* Key;
  const char* Words;
};

constexpr TTargetName kTargets[] = {
    {TTargetExe::Unknown, "unknown", "未查看"},
    {TTargetExe::Absent, "absent", "不存在"},
    {TTargetExe::NewExe, "new", "新版本"},
    {TTargetExe::PreviousExe, "previous", "旧版本"},
    {TTargetExe::Other, "other", "两者都不是（已被他人改动）"},
};

const TStateName& NameOf(TJobState state) {
  for (const TStateName& name : kStates) {
    if (name.State == state)
      return name;
  }
  return kStates[6];  // unreadable
}

const TTargetName& NameOf(TTargetExe exe) {
  for (const TTargetName& name : kTargets) {
    if (name.Exe == exe)
      return name;
  }
  return kTargets[0];
}

std::string JsonUtf8(const std::string& utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonString(Context& ctx, const std::string& ansi) {
  return JsonUtf8(launcher::AnsiToUtf8(ctx, ansi));
}

// A result's detail and its reasons, each line's from the table of reasons.
std::string JsonDetail(Context& ctx, const std::string& detail) {
  const reasons::TReasonReport report = reasons::TReasonReport::Of(detail);
  std::string json = ",\"detail\":" + JsonUtf8(report.Utf8(ctx));
  json += ",\"reason\":" + std::to_string(report.FirstReason());
  json += ",\"reason_name\":" + JsonUtf8(std::string(report.FirstName()));
  json += ",\"reason_text\":" + JsonUtf8(report.EnglishUtf8(ctx));
  json += ",\"further_reasons\":[";
  const std::vector<int> further = report.FurtherReasons();
  for (std::size_t i = 0; i < further.size(); ++i)
    json += (i ? "," : "") + std::to_string(further[i]);
  return json + "]";
}

}  // namespace

std::string ReasonLine(const std::string& message) {
  const reasons::TReasonReport report = reasons::TReasonReport::Of(message);
  std::string line = std::to_string(report.FirstReason()) + " " + std::string(report.FirstName());
  for (const int further : report.FurtherReasons())
    line += ", " + std::to_string(further);
  std::string english = report.EnglishAnsi();
  // One line, whatever the message's: its lines apart by "; ", and a line
  // end inside a word of the command line a blank.
  for (std::size_t at = english.find("\r\n"); at != std::string::npos;
       at = english.find("\r\n", at))
    english.replace(at, 2, "; ");
  for (char& c : english) {
    if (c == '\r' || c == '\n')
      c = ' ';
  }
  return line + ": " + english;
}

std::string StatusText(const std::string& target, const launcher::TLastUpdate& status) {
  std::string text = "目标：" + target + "\r\n";
  if (status.State == TJobState::NoJob)
    return text + "状态：" + NameOf(status.State).Words + "\r\n";
  text += "任务目录：" + status.JobDir + "\r\n";
  text += std::string("状态：") + NameOf(status.State).Words + "\r\n";
  if (status.State == TJobState::Running)
    return text;
  text += std::string("目标 EXE：") + NameOf(status.Target).Words + "\r\n";
  if (!status.SavedPreviousExe.empty())
    text += "旧版本 EXE 在：" + status.SavedPreviousExe + "（可用 recover 放回）\r\n";
  if (status.Result) {
    text += "最后状态：" + status.Result->Status + "\r\n";
    text += "时间：" + status.Result->Time + "\r\n";
    if (!status.Result->Detail.empty()) {
      text += "详情：" + status.Result->Detail + "\r\n";
      text += "原因：" + ReasonLine(status.Result->Detail) + "\r\n";
    }
  }
  for (const std::string& dir : status.LaterUnchanged)
    text += "其后未改动任何文件的任务：" + dir + "\r\n";
  if (status.HelperAtWork)
    text += "更新程序仍在运行（更新锁存在），结果已确定\r\n";
  return text;
}

std::string StatusJson(Context& ctx, const std::string& target,
                       const launcher::TLastUpdate& status) {
  std::string json = "{\"target\":" + JsonString(ctx, target);
  json += ",\"state\":\"" + std::string(NameOf(status.State).Key) + "\"";
  json += ",\"job_dir\":" + (status.JobDir.empty() ? "null" : JsonString(ctx, status.JobDir));
  json += ",\"target_exe\":\"" + std::string(NameOf(status.Target).Key) + "\"";
  json += ",\"saved_previous_exe\":" +
          (status.SavedPreviousExe.empty() ? "null" : JsonString(ctx, status.SavedPreviousExe));
  if (status.Result) {
    json += ",\"result\":{\"status\":" + JsonString(ctx, status.Result->Status) +
            ",\"time\":" + JsonString(ctx, status.Result->Time) +
            ",\"target\":" + JsonString(ctx, status.Result->Target) +
            JsonDetail(ctx, status.Result->Detail) + "}";
  } else {
    json += ",\"result\":null";
  }
  json += ",\"later_unchanged\":[";
  for (std::size_t i = 0; i < status.LaterUnchanged.size(); ++i)
    json += (i ? "," : "") + JsonString(ctx, status.LaterUnchanged[i]);
  json += std::string("],\"helper_at_work\":") + (status.HelperAtWork ? "true" : "false");
  return json + "}\r\n";
}

}  // namespace lu::tool
