#include "status_text.h"

#include <cstdio>

#include "ansi_text.h"

namespace lu::tool {

namespace {

using launcher::TJobState;
using launcher::TTargetExe;

const char* StateKey(TJobState state) {
  switch (state) {
    case TJobState::NoJob:
      return "none";
    case TJobState::NotStarted:
      return "not-started";
    case TJobState::Running:
      return "running";
    case TJobState::Succeeded:
      return "succeeded";
    case TJobState::Failed:
      return "failed";
    case TJobState::Interrupted:
      return "interrupted";
    case TJobState::Unreadable:
      return "unreadable";
  }
  return "unreadable";
}

const char* StateWords(TJobState state) {
  switch (state) {
    case TJobState::NoJob:
      return "没有任务";
    case TJobState::NotStarted:
      return "未开始：更新程序未写入任何状态";
    case TJobState::Running:
      return "进行中：更新程序持有更新锁";
    case TJobState::Succeeded:
      return "成功";
    case TJobState::Failed:
      return "失败";
    case TJobState::Interrupted:
      return "中断：更新程序未能结束，需要修复";
    case TJobState::Unreadable:
      return "无法识别的结果";
  }
  return "无法识别的结果";
}

const char* TargetKey(TTargetExe exe) {
  switch (exe) {
    case TTargetExe::Unknown:
      return "unknown";
    case TTargetExe::Absent:
      return "absent";
    case TTargetExe::NewExe:
      return "new";
    case TTargetExe::PreviousExe:
      return "previous";
    case TTargetExe::Other:
      return "other";
  }
  return "unknown";
}

const char* TargetWords(TTargetExe exe) {
  switch (exe) {
    case TTargetExe::Unknown:
      return "未查看";
    case TTargetExe::Absent:
      return "不存在";
    case TTargetExe::NewExe:
      return "新版本";
    case TTargetExe::PreviousExe:
      return "旧版本";
    case TTargetExe::Other:
      return "两者都不是（已被他人改动）";
  }
  return "未查看";
}

std::string JsonString(Context& ctx, const std::string& ansi) {
  std::string out = "\"";
  for (const char c : launcher::AnsiToUtf8(ctx, ansi)) {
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

}  // namespace

std::string StatusText(const std::string& target, const launcher::TLastUpdate& status) {
  std::string text = "目标：" + target + "\r\n";
  if (status.State == TJobState::NoJob)
    return text + "状态：" + StateWords(status.State) + "\r\n";
  text += "任务目录：" + status.JobDir + "\r\n";
  text += std::string("状态：") + StateWords(status.State) + "\r\n";
  if (status.State == TJobState::Running)
    return text;
  text += std::string("目标 EXE：") + TargetWords(status.Target) + "\r\n";
  if (!status.SavedPreviousExe.empty())
    text += "旧版本 EXE 在：" + status.SavedPreviousExe + "（可用 recover 放回）\r\n";
  if (status.Result) {
    text += "最后状态：" + status.Result->Status + "\r\n";
    text += "时间：" + status.Result->Time + "\r\n";
    if (!status.Result->Detail.empty())
      text += "详情：" + status.Result->Detail + "\r\n";
  }
  return text;
}

std::string StatusJson(Context& ctx, const std::string& target,
                       const launcher::TLastUpdate& status) {
  std::string json = "{\"target\":" + JsonString(ctx, target);
  json += ",\"state\":\"" + std::string(StateKey(status.State)) + "\"";
  json += ",\"job_dir\":" + (status.JobDir.empty() ? "null" : JsonString(ctx, status.JobDir));
  json += ",\"target_exe\":\"" + std::string(TargetKey(status.Target)) + "\"";
  json += ",\"saved_previous_exe\":" +
          (status.SavedPreviousExe.empty() ? "null" : JsonString(ctx, status.SavedPreviousExe));
  if (status.Result) {
    json += ",\"result\":{\"status\":" + JsonString(ctx, status.Result->Status) +
            ",\"time\":" + JsonString(ctx, status.Result->Time) +
            ",\"target\":" + JsonString(ctx, status.Result->Target) +
            ",\"detail\":" + JsonString(ctx, status.Result->Detail) + "}";
  } else {
    json += ",\"result\":null";
  }
  return json + "}\r\n";
}

}  // namespace lu::tool
