// Test-side file work for the integrity tests under Wine: the Unix-side
// readings and a scratch directory, reached through the drive Z:, which Wine
// maps to the Unix root.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "support/context.h"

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

// A test on the real Windows calls, with the code page read from them.
class RealWindowsTest : public ::testing::Test {
 protected:
  Win32Platform os;
  Context ctx{os, DbcsState::Read(os), ":"};
};

}  // namespace lu::winetest
