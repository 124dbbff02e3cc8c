// The settings dialect on the simulated Windows. The whole input is the file;
// the bytes after its first NUL, which a load ignores, also script a few
// writes: records split by LF, fields by "|": kind, section, key, value
// (kind "F" writes a flag, the value's first byte odd or even; else text).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "machine_reset.h"
#include "platform/sim/sim_windows.h"
#include "support/context.h"
#include "support/paths.h"
#include "support/settings_file.h"

namespace {

using lu::fuzz::Require;

constexpr std::size_t kMaxWrites = 8;
const std::string kInputPath = "C:\\fuzz\\input.ini";
const std::string kSavedPath = "C:\\fuzz\\saved.ini";
const std::string kWrittenPath = "C:\\fuzz\\written.ini";

struct Write {
  bool Flag = false;
  std::string Section;
  std::string Key;
  std::string Value;
};

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t end = text.find(separator);
    parts.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos)
      return parts;
    text.remove_prefix(end + 1);
  }
}

bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// What a save writes as the line "key=value" must load back as that entry:
// nothing the load trims or splits, no "=" in the key, and no line the load
// takes for a comment or a section header.
bool SurvivesReload(const Write& write) {
  const std::string line = write.Key + "=" + write.Value;
  return !HasLineBreakOrNul(write.Section + line) &&
         lu::TrimBlanks(write.Section) == write.Section && lu::TrimBlanks(write.Key) == write.Key &&
         lu::TrimBlanks(write.Value) == write.Value && write.Key.find('=') == std::string::npos &&
         line.front() != ';' && !(line.front() == '[' && line.back() == ']');
}

std::vector<Write> ScriptedWrites(std::string_view input) {
  const std::size_t nul = input.find('\0');
  std::vector<Write> writes;
  if (nul == std::string_view::npos)
    return writes;
  for (const std::string& record : Split(input.substr(nul + 1), '\n')) {
    const std::vector<std::string> fields = Split(record, '|');
    if (fields.size() != 4)
      continue;
    Write write{fields[0] == "F", fields[1], fields[2], fields[3]};
    if (write.Flag)
      write.Value = (!fields[3].empty() && (fields[3][0] & 1)) ? "1" : "0";
    if (SurvivesReload(write))
      writes.push_back(std::move(write));
    if (writes.size() == kMaxWrites)
      break;
  }
  return writes;
}

bool SameSettings(const lu::SettingsFile& a, const lu::SettingsFile& b) {
  if (a.Preamble != b.Preamble || a.Sections.size() != b.Sections.size())
    return false;
  for (std::size_t i = 0; i < a.Sections.size(); ++i) {
    if (a.Sections[i].Name != b.Sections[i].Name || a.Sections[i].Lines != b.Sections[i].Lines)
      return false;
  }
  return true;
}

std::string Upper(lu::Context& ctx, std::string text) {
  if (!text.empty())
    ctx.Os.CharUpperBuffA(text.data(), static_cast<lu::Dword>(text.size()));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  static lu::sim::SimWindows sim;
  static lu::Context ctx{sim, lu::DbcsState::Gbk(), ":"};
  const lu::fuzz::TResetWhenDone reset(sim);
  sim.AddFile(kInputPath, input);

  // A load, a save and a load again keep every section, name and line.
  lu::SettingsFile loaded = lu::OpenSettings(ctx, kInputPath);
  loaded.Path = kSavedPath;
  lu::SaveSettings(ctx, loaded);
  const lu::SettingsFile reloaded = lu::OpenSettings(ctx, kSavedPath);
  Require(SameSettings(loaded, reloaded), "a save and a load keep the settings");

  // Writes then a save and a load read back the last value written to each
  // (section, key), both compared as the system upper-cases them.
  const std::vector<Write> writes = ScriptedWrites(input);
  if (writes.empty())
    return 0;
  std::map<std::pair<std::string, std::string>, const Write*> last;
  for (const Write& write : writes) {
    if (write.Flag) {
      lu::WriteSettingFlag(ctx, loaded, write.Section, write.Key, write.Value == "1");
    } else {
      lu::WriteSettingText(ctx, loaded, write.Section, write.Key, write.Value);
    }
    last[{Upper(ctx, write.Section), Upper(ctx, write.Key)}] = &write;
  }
  loaded.Path = kWrittenPath;
  lu::SaveSettings(ctx, loaded);
  const lu::SettingsFile written = lu::OpenSettings(ctx, kWrittenPath);
  Require(SameSettings(loaded, written), "a save after writes keeps the settings");
  for (const auto& [name, write] : last) {
    Require(lu::ReadSettingText(ctx, written, write->Section, write->Key, "\x01missing") ==
                write->Value,
            "a written value reads back");
    if (write->Flag) {
      Require(lu::ReadSettingFlag(ctx, written, write->Section, write->Key, write->Value != "1") ==
                  (write->Value == "1"),
              "a written flag reads back");
    }
  }
  Require(sim.OpenHandleCount() == 0, "no handle stays open");
  return 0;
}
