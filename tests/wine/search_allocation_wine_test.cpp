// A directory search on the real Windows calls allocates nothing once its
// handle exists: memory running out then could not leave the handle without
// an owner. Replaces the global allocation functions, so it is a program of
// its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <new>
#include <string>

#include "platform/scoped_handle.h"
#include "platform/win32/win32_platform.h"

namespace {

// While set, every allocation fails.
bool gRefuse = false;

}  // namespace

void* operator new(std::size_t size) {
  if (gRefuse)
    throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size))
    return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace lu {
namespace {

class Refusing {
 public:
  Refusing() { gRefuse = true; }
  Refusing(const Refusing&) = delete;
  Refusing& operator=(const Refusing&) = delete;
  ~Refusing() { gRefuse = false; }
};

TEST(SearchOnWindows, AllocatesNothingOnceTheHandleExists) {
  char temp[MAX_PATH];
  ASSERT_NE(::GetTempPathA(MAX_PATH, temp), 0u);
  const std::string dir =
      std::string(temp) + "lu-search-" + std::to_string(::GetCurrentProcessId());
  ASSERT_TRUE(::CreateDirectoryA(dir.c_str(), nullptr));
  // Names longer than a string holds without allocating.
  const std::string first = "a file with a name far longer than fifteen bytes.txt";
  const std::string second = "b file with a name far longer than fifteen bytes.txt";
  for (const std::string& name : {first, second}) {
    const HANDLE file = ::CreateFileA((dir + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
  }

  Win32Platform os;
  const std::string pattern = dir + "\\*.txt";
  FindData data;
  // The room for a name is made before the search starts.
  data.FileName.reserve(MAX_PATH);
  Handle found = kInvalidHandle;
  bool more = false;
  FindData next;
  next.FileName.reserve(MAX_PATH);
  {
    const Refusing refusing;
    found = os.FindFirstFileA(pattern, data);
    more = found != kInvalidHandle && os.FindNextFileA(found, next);
  }
  ASSERT_NE(found, kInvalidHandle);
  const ScopedFind search(os, found, kInvalidHandle);
  EXPECT_TRUE(more);
  const std::string names[] = {data.FileName, next.FileName};
  EXPECT_TRUE((names[0] == first && names[1] == second) ||
              (names[0] == second && names[1] == first))
      << names[0] << ", " << names[1];
  EXPECT_EQ(data.FileSize, 0u);

  ::DeleteFileA((dir + "\\" + first).c_str());
  ::DeleteFileA((dir + "\\" + second).c_str());
  ::RemoveDirectoryA(dir.c_str());
}

// With no room reserved, running out of memory is refused before the search
// starts, so no handle is left behind.
TEST(SearchOnWindows, RunningOutOfMemoryBeforeTheSearchLeavesNoHandle) {
  Win32Platform os;
  FindData data;
  const std::string pattern = "C:\\*";
  bool refused = false;
  Handle found = kInvalidHandle;
  {
    const Refusing refusing;
    try {
      found = os.FindFirstFileA(pattern, data);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(found, kInvalidHandle);
}

}  // namespace
}  // namespace lu
