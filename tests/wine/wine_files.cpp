#include "wine_files.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lu::winetest {

std::string WindowsPathOf(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/')
      c = '\\';
  }
  return path;
}

std::string ReferenceDir() {
  return WindowsPathOf(LU_INTEGRITY_REFERENCE);
}

std::string NewScratchDirectory(const std::string& name) {
  // The process id keeps runs of the program without a fresh reference apart.
  const std::string path =
      ReferenceDir() + "\\scratch\\" + std::to_string(GetCurrentProcessId()) + "-" + name;
  if (!CreateDirectoryA(path.c_str(), nullptr)) {
    throw std::runtime_error("cannot create " + path + ", error " + std::to_string(GetLastError()));
  }
  return path;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush())
    throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream file(path);
  if (!file)
    throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty())
      lines.push_back(line);
  }
  return lines;
}

}  // namespace lu::winetest
