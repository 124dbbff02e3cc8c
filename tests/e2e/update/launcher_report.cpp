#include "launcher_report.h"

#include <windows.h>

#include <cstdio>
#include <map>

#include "failure/family_failure.h"
#include "launcher/ansi_text.h"
#include "launcher/launcher_context.h"
#include "platform/win32/win32_platform.h"

namespace lu::e2e {

using namespace testlib;
namespace {

const std::map<std::string, std::string> kStatusMeaning = {
    {"ready",
     "it checked the job, locked the launcher and verified both exe files; it waits for "
     "the launcher to commit."},
    {"waiting", "the launcher committed; the helper waits for it to exit."},
    {"replacing", "the old launcher has exited; the helper replaces the exe."},
    {"starting",
     "the new exe is in place; the helper starts it and watches whether it stays "
     "alive."},
    {"success", "the new launcher stayed alive. The update is done."},
    {"failed", "the update did not go through; the detail says why."},
};

}  // namespace

void LauncherReport::Record(const std::string& key, const std::string& value) const {
  if (path_.empty())
    return;
  const OwnedHandle file(::CreateFileA(path_.c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid())
    return;
  const std::string line = key + "=" + value + "\r\n";
  DWORD written = 0;
  ::WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void LauncherReport::Say(const std::string& sentence) const {
  if (!narrator_.empty())
    PrintUtf8("Launcher " + narrator_ + ": " + sentence + "\n");
}

void LauncherReport::SayResult(const std::optional<ResultRecord>& result) const {
  if (!narrator_.empty())
    TellResult(result);
}

void TellResult(const std::optional<ResultRecord>& result) {
  if (!result) {
    PrintUtf8("Helper:      result.txt cannot be read.\n");
    return;
  }
  const auto meaning = kStatusMeaning.find(result->Status);
  PrintUtf8("Helper:      result.txt says \"" + result->Status + "\": " +
            (meaning == kStatusMeaning.end() ? std::string("(unknown status)") : meaning->second) +
            "\n             detail=" + result->Detail + "\n");
}

void PrintUtf8(const std::string& ansiText) {
  Win32Platform os;
  Context ctx = launcher::MakeContext(os);
  std::string utf8;
  // Shown as it is when it does not convert: a demo line is better garbled than lost.
  if (FamilyFailureOf([&] { utf8 = launcher::AnsiToUtf8(ctx, ansiText); }))
    utf8 = ansiText;
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

}  // namespace lu::e2e
