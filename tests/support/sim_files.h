// A simulated machine with the launcher's directory C:\Game as the current
// directory and fixed system texts for the errors the file services report,
// so that failure messages can be compared byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "failure/errors.h"
#include "platform/scoped_handle.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "support/context.h"

namespace lu::testing_support {

inline const std::string kSharingViolationText = "另一个程序正在使用此文件，进程无法访问。";
inline const std::string kAccessDeniedText = "拒绝访问。";

struct SimFiles {
  SimFiles() {
    sim.AddDirectory("C:\\Game");
    sim.SetCurrentDirectory("C:\\Game");
    // As the system gives them, with the line break that the message drops.
    sim.SetSystemText(win::ERROR_SHARING_VIOLATION, kSharingViolationText + "\r\n");
    sim.SetSystemText(win::ERROR_ACCESS_DENIED, kAccessDeniedText + "\r\n");
  }

  // Opens `path` the way another program holding the file would.
  ScopedObject HoldOpen(const std::string& path, Dword access) {
    const Dword shareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;
    ScopedObject held = ScopedFile(sim, sim.CreateFileA(path, access, shareAll, win::OPEN_EXISTING,
                                                        win::FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(held.Valid()) << "the test could not hold " << path << " open";
    return held;
  }

  sim::SimWindows sim;
  Context ctx{sim, DbcsState::Gbk(), ":"};
};

class SimFilesTest : public ::testing::Test, public SimFiles {};

// The message of the EFileError that `action` raises.
inline std::string FileErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EFileError& failure) {
    return failure.Message();
  }
  ADD_FAILURE() << "no EFileError was raised";
  return {};
}

}  // namespace lu::testing_support
