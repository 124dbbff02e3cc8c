// The payload header check on real files: every PE file that Wine ships,
// judged beside objdump's reading of its headers, and the built image cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrity/payload_check.h"
#include "platform/win32/win32_platform.h"
#include "testlib/failure_of.h"
#include "testlib/payload_cases.h"
#include "testlib/pe_image.h"
#include "wine_files.h"

#include <windows.h>

namespace lu {
namespace {

using testlib::FailureOf;

using PayloadCheckWine = winetest::RealWindowsTest;

TEST_F(PayloadCheckWine, VerdictOnWinesPeFilesAgreesWithObjdump) {
  std::size_t passes = 0;
  std::size_t refusals = 0;
  std::vector<std::string> disagreements;
  for (const std::string& line : winetest::ReadLines(winetest::ReferenceDir() + "\\headers.txt")) {
    const std::size_t blank = line.find(' ');
    const std::string verdict = line.substr(0, blank);
    const std::string path = winetest::WindowsPathOf(line.substr(blank + 1));
    const std::string expected =
        verdict == "pass" ? testlib::kPayloadPasses : testlib::kPayloadNotExe;
    (verdict == "pass" ? passes : refusals)++;
    const std::string message = FailureOf([&] { CheckPayloadExe(ctx, path); });
    if (message != expected)
      disagreements.push_back(path + ": objdump " + verdict + ", check " + message);
  }
  EXPECT_GT(passes, 0u);
  EXPECT_GT(refusals, 0u);
  EXPECT_GE(passes + refusals, 100u) << "the reference lists too few files";
  std::string listed;
  for (std::size_t i = 0; i < disagreements.size() && i < 20; ++i)
    listed += disagreements[i] + "\n";
  EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " disagreements, first:\n"
                                     << listed;
}

TEST_F(PayloadCheckWine, BuiltImagesOnRealFiles) {
  const std::string dir = winetest::NewScratchDirectory("payload-cases");
  const std::string path = dir + "\\payload.exe";
  for (const testlib::PayloadCase& c : testlib::PayloadCases(path)) {
    winetest::WriteBytes(path, c.Bytes);
    EXPECT_EQ(FailureOf([&] { CheckPayloadExe(ctx, path); }), c.Message) << c.Name;
  }
}

TEST_F(PayloadCheckWine, BuiltImageIsALoadableExe) {
  testlib::PeImage image;
  image.Sections[0].Data = std::string("\xB8\x2A\x00\x00\x00\xC3", 6);  // mov eax, 42; ret
  const std::string path = winetest::NewScratchDirectory("loadable") + "\\built.exe";
  winetest::WriteBytes(path, image.Bytes());

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string commandLine = "\"" + path + "\"";
  ASSERT_TRUE(CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process))
      << "error " << GetLastError();
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 42u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace
}  // namespace lu
