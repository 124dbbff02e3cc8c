// A launcher for the update runs: a GUI-subsystem exe, like the real one, that
// behaves by the marker at the end of its own image (testlib/image_markers.h),
// so that one program serves as every version. A version tag before the
// marker tells the builds apart. Without a marker it stays alive.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testlib/win32/update_support.h"

namespace {

// A payload that stays alive must still end with the test it belongs to; the
// cap covers an owner that cannot be found.
constexpr DWORD kStayCapMs = 5 * 60 * 1000;

std::string OwnImage() {
  char path[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return lu::testlib::ReadSharedFile(path).value_or("");
}

// The tagged piece `<<KIND words>>` that ends image[0, end), if any.
struct Tagged {
  std::string Words;
  std::size_t Start = std::string::npos;
};

Tagged TaggedPieceBefore(const std::string& image, std::size_t end, const std::string& kind) {
  const std::string open = "<<" + kind;
  const std::string close = ">>";
  if (end < open.size() + close.size() || image.compare(end - close.size(), close.size(), close))
    return {};
  const std::size_t start = image.rfind(open, end - close.size());
  if (start == std::string::npos)
    return {};
  return {image.substr(start + open.size(), end - close.size() - start - open.size()), start};
}

void WriteText(const std::string& name, const std::string& text) {
  const lu::testlib::OwnedHandle file(::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid())
    return;
  DWORD written = 0;
  ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void WriteProof(const std::string& version) {
  char directory[MAX_PATH] = {};
  ::GetCurrentDirectoryA(MAX_PATH, directory);
  WriteText(lu::testlib::kProofFile, "version=" + version + "\r\ncommand=" + ::GetCommandLineA() +
                                         "\r\ndirectory=" + directory + "\r\n");
}

void StayWithOwner() {
  char id[16] = {};
  const DWORD length = ::GetEnvironmentVariableA(lu::testlib::kOwnerVariable, id, sizeof id);
  const DWORD owner = length > 0 && length < sizeof id ? std::strtoul(id, nullptr, 10) : 0;
  const lu::testlib::OwnedHandle process(owner ? ::OpenProcess(SYNCHRONIZE, FALSE, owner)
                                               : nullptr);
  if (process.Valid())
    ::WaitForSingleObject(process.Get(), kStayCapMs);
  else
    ::Sleep(kStayCapMs);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::string image = OwnImage();
  const Tagged marker = TaggedPieceBefore(image, image.size(), "sim:");
  char name[MAX_PATH] = {};
  unsigned long afterMs = 0;
  unsigned long code = 0;
  if (std::sscanf(marker.Words.c_str(), "exit %lu %lu", &code, &afterMs) == 2) {
    ::Sleep(afterMs);
    ::ExitProcess(code);
  }
  if (std::sscanf(marker.Words.c_str(), "write %259s %lu %lu", name, &afterMs, &code) == 3) {
    ::Sleep(afterMs);
    WriteText(name, std::string("written by ") + name);
    ::ExitProcess(code);
  }
  const std::size_t tagEnd = marker.Start == std::string::npos ? image.size() : marker.Start;
  const Tagged version = TaggedPieceBefore(image, tagEnd, "version ");
  WriteProof(version.Words);
  StayWithOwner();
  return 0;
}
