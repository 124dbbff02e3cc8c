// Test-side file work for the integrity tests under Wine: the Unix-side
// readings and a scratch directory, reached through the drive Z:, which Wine
// maps to the Unix root.
#pragma once

#include <string>
#include <vector>

namespace lu::winetest {

// "/a/b" as Wine sees it: "Z:\a\b".
std::string WindowsPathOf(const std::string& unixPath);
// The directory that integrity_reference.sh filled, as a Windows path.
std::string ReferenceDir();
// A fresh directory under the reference's scratch directory.
std::string NewScratchDirectory(const std::string& name);

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace lu::winetest
