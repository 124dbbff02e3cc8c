// The settings dialect: a file of sections and lines, loaded whole, read and
// changed in memory and written back whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/context.h"

namespace lu {

struct SettingsSection {
  std::string Name;
  std::vector<std::string> Lines;  // entries "name=value" and lines without "="
};

struct SettingsFile {
  std::string Path;  // exactly as opened
  // Lines before the first section header, kept as they were so that a save
  // does not lose them; they are not part of the settings.
  std::vector<std::string> Preamble;
  std::vector<SettingsSection> Sections;
};

// Loads the file when it is present; an absent file or a directory gives empty
// settings. Raises EFileError when a present file cannot be read.
SettingsFile OpenSettings(Context& ctx, const std::string& path);

std::string ReadSettingText(Context& ctx, const SettingsFile& settings, const std::string& section,
                            const std::string& key, const std::string& defaultValue);
std::int32_t ReadSettingInteger(Context& ctx, const SettingsFile& settings,
                                const std::string& section, const std::string& key,
                                std::int32_t defaultValue);
bool ReadSettingFlag(Context& ctx, const SettingsFile& settings, const std::string& section,
                     const std::string& key, bool defaultValue);
void WriteSettingText(Context& ctx, SettingsFile& settings, const std::string& section,
                      const std::string& key, const std::string& value);
void WriteSettingFlag(Context& ctx, SettingsFile& settings, const std::string& section,
                      const std::string& key, bool value);
// Writes the whole settings back to their path. Raises EFileError.
void SaveSettings(Context& ctx, const SettingsFile& settings);

}  // namespace lu
