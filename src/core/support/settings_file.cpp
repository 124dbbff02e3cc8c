#include "support/settings_file.h"

#include <optional>

#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/integer_text.h"
#include "support/paths.h"
#include "support/text_lines.h"

namespace lu {

namespace {

bool IsDirectory(Dword attributes) {
  return (attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsAbsenceError(Dword code) {
  return code == win::ERROR_FILE_NOT_FOUND || code == win::ERROR_PATH_NOT_FOUND ||
         code == win::ERROR_INVALID_NAME;
}

bool IsPresentFile(Platform& os, const std::string& path) {
  if (path.empty())
    return false;
  const Dword attributes = os.GetFileAttributesA(path);
  if (attributes != win::INVALID_FILE_ATTRIBUTES)
    return !IsDirectory(attributes);
  if (IsAbsenceError(os.GetLastError()))
    return false;
  // Other errors (access denied on the file itself, for one) do not prove it
  // absent; a directory search may still see it.
  FindData data;
  const ScopedFind find(os, os.FindFirstFileA(path, data), kInvalidHandle);
  if (find.Valid())
    return !IsDirectory(data.FileAttributes);
  // A search that fails for another reason does not prove it absent either.
  // Taking such a file for absent would let a save replace its settings with
  // nothing, so the read decides: it loads the file or reports why it cannot.
  return !IsAbsenceError(os.GetLastError());
}

std::optional<std::string> SectionHeaderName(const std::string& trimmed) {
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']')
    return std::nullopt;
  return TrimBlanks(std::string_view(trimmed).substr(1, trimmed.size() - 2));
}

std::string StoredLine(const std::string& trimmed) {
  const std::size_t equals = trimmed.find('=');
  if (equals == std::string::npos)
    return trimmed;
  const std::string_view line(trimmed);
  return TrimBlanks(line.substr(0, equals)) + "=" + TrimBlanks(line.substr(equals + 1));
}

// Names compare after the system's own upper-casing, as the launcher that
// shares these files sees them.
std::string UpperName(Context& ctx, std::string_view name) {
  std::string upper(name);
  if (!upper.empty())
    ctx.Os.CharUpperBuffA(upper.data(), static_cast<Dword>(upper.size()));
  return upper;
}

// The last section of that name, which is the one every read and write uses.
std::optional<std::size_t> FindSection(Context& ctx, const SettingsFile& settings,
                                       const std::string& name) {
  const std::string wanted = UpperName(ctx, name);
  for (std::size_t i = settings.Sections.size(); i-- > 0;) {
    if (UpperName(ctx, settings.Sections[i].Name) == wanted)
      return i;
  }
  return std::nullopt;
}

// The last entry of that name in the section.
std::optional<std::size_t> FindEntry(Context& ctx, const SettingsSection& section,
                                     const std::string& key) {
  const std::string wanted = UpperName(ctx, key);
  for (std::size_t i = section.Lines.size(); i-- > 0;) {
    const std::string& line = section.Lines[i];
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    if (UpperName(ctx, std::string_view(line).substr(0, equals)) == wanted)
      return i;
  }
  return std::nullopt;
}

}  // namespace

SettingsFile OpenSettings(Context& ctx, const std::string& path) {
  SettingsFile settings;
  settings.Path = path;
  if (!IsPresentFile(ctx.Os, path))
    return settings;

  for (std::string& line : ReadTextLines(ctx, path)) {
    const std::string trimmed = TrimBlanks(line);
    if (std::optional<std::string> name = SectionHeaderName(trimmed)) {
      settings.Sections.push_back(SettingsSection{std::move(*name), {}});
      continue;
    }
    if (settings.Sections.empty()) {
      settings.Preamble.push_back(std::move(line));
      continue;
    }
    if (trimmed.empty() || trimmed.front() == ';')
      continue;
    settings.Sections.back().Lines.push_back(StoredLine(trimmed));
  }
  return settings;
}

std::string ReadSettingText(Context& ctx, const SettingsFile& settings, const std::string& section,
                            const std::string& key, const std::string& defaultValue) {
  const std::optional<std::size_t> sectionIndex = FindSection(ctx, settings, section);
  if (!sectionIndex)
    return defaultValue;
  const SettingsSection& found = settings.Sections[*sectionIndex];
  const std::optional<std::size_t> entryIndex = FindEntry(ctx, found, key);
  if (!entryIndex)
    return defaultValue;
  const std::string& line = found.Lines[*entryIndex];
  return line.substr(line.find('=') + 1);
}

std::int32_t ReadSettingInteger(Context& ctx, const SettingsFile& settings,
                                const std::string& section, const std::string& key,
                                std::int32_t defaultValue) {
  return ParseInt32(ReadSettingText(ctx, settings, section, key, "")).value_or(defaultValue);
}

bool ReadSettingFlag(Context& ctx, const SettingsFile& settings, const std::string& section,
                     const std::string& key, bool defaultValue) {
  return ReadSettingInteger(ctx, settings, section, key, defaultValue ? 1 : 0) != 0;
}

void WriteSettingText(Context& ctx, SettingsFile& settings, const std::string& section,
                      const std::string& key, const std::string& value) {
  const std::optional<std::size_t> sectionIndex = FindSection(ctx, settings, section);
  SettingsSection& target = sectionIndex
                                ? settings.Sections[*sectionIndex]
                                : settings.Sections.emplace_back(SettingsSection{section, {}});
  std::string line = key + "=" + value;
  if (const std::optional<std::size_t> entryIndex = FindEntry(ctx, target, key)) {
    target.Lines[*entryIndex] = std::move(line);
  } else {
    target.Lines.push_back(std::move(line));
  }
}

void WriteSettingFlag(Context& ctx, SettingsFile& settings, const std::string& section,
                      const std::string& key, bool value) {
  WriteSettingText(ctx, settings, section, key, value ? "1" : "0");
}

void SaveSettings(Context& ctx, const SettingsFile& settings) {
  std::vector<std::string> lines = settings.Preamble;
  for (const SettingsSection& section : settings.Sections) {
    lines.push_back("[" + section.Name + "]");
    lines.insert(lines.end(), section.Lines.begin(), section.Lines.end());
    lines.emplace_back();
  }
  WriteTextLines(ctx, settings.Path, lines);
}

}  // namespace lu
