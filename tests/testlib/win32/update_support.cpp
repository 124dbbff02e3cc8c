#include "testlib/win32/update_support.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <wincrypt.h>

#include <stdexcept>
#include <utility>

#include "failure/family_failure.h"
#include "launcher/jobs/job_directory.h"
#include "launcher/jobs/job_preparation.h"
#include "launcher/launcher_context.h"
#include "platform/win32/win32_platform.h"
#include "run/handoff.h"
#include "support/dbcs.h"

namespace lu::testlib {
namespace {

class CryptProvider {
 public:
  CryptProvider() {
    if (!::CryptAcquireContextA(&provider_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
      throw std::runtime_error("CryptAcquireContextA failed with error " +
                               std::to_string(::GetLastError()));
  }
  CryptProvider(const CryptProvider&) = delete;
  CryptProvider& operator=(const CryptProvider&) = delete;
  ~CryptProvider() { ::CryptReleaseContext(provider_, 0); }
  HCRYPTPROV Get() const { return provider_; }

 private:
  HCRYPTPROV provider_ = 0;
};

class CryptHash {
 public:
  explicit CryptHash(const CryptProvider& provider) {
    if (!::CryptCreateHash(provider.Get(), CALG_SHA_256, 0, 0, &hash_))
      throw std::runtime_error("CryptCreateHash failed with error " +
                               std::to_string(::GetLastError()));
  }
  CryptHash(const CryptHash&) = delete;
  CryptHash& operator=(const CryptHash&) = delete;
  ~CryptHash() { ::CryptDestroyHash(hash_); }
  HCRYPTHASH Get() const { return hash_; }

 private:
  HCRYPTHASH hash_ = 0;
};

}  // namespace

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool OwnedHandle::Valid() const {
  return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
}

void OwnedHandle::Close() {
  if (Valid())
    ::CloseHandle(handle_);
  handle_ = nullptr;
}

std::string Sha256Hex(const std::string& bytes) {
  const CryptProvider provider;
  const CryptHash hash(provider);
  if (!::CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()), 0))
    throw std::runtime_error("CryptHashData failed with error " + std::to_string(::GetLastError()));
  BYTE digest[32] = {};
  DWORD length = sizeof digest;
  if (!::CryptGetHashParam(hash.Get(), HP_HASHVAL, digest, &length, 0) || length != sizeof digest)
    throw std::runtime_error("CryptGetHashParam failed with error " +
                             std::to_string(::GetLastError()));
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const BYTE byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::optional<std::string> ReadSharedFile(const std::string& path) {
  const OwnedHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid())
    return std::nullopt;
  std::string bytes(::GetFileSize(file.Get(), nullptr), '\0');
  DWORD read = 0;
  if (!::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
    return std::nullopt;
  bytes.resize(read);
  return bytes;
}

std::optional<ResultRecord> CurrentResult(const std::string& jobDir) {
  Win32Platform os;
  Context ctx = launcher::MakeContext(os);
  std::optional<ResultRecord> result;
  // A file that stays unreadable reads as none, as a missing one does.
  FamilyFailureOf([&] { result = launcher::ReadResult(ctx, jobDir); });
  return result;
}

std::string CurrentStatus(const std::string& jobDir) {
  const std::optional<ResultRecord> result = CurrentResult(jobDir);
  return result ? result->Status : std::string();
}

std::string ResultStamp::Text() const {
  return Exists ? std::to_string(Size) + ":" + std::to_string(WriteTime) : "-";
}

ResultStamp StampOfResult(const std::string& jobDir) {
  WIN32_FIND_DATAA found{};
  const HANDLE find = ::FindFirstFileA((jobDir + "\\result.txt").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE)
    return {};
  ::FindClose(find);
  return {true, (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow,
          (std::uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) |
              found.ftLastWriteTime.dwLowDateTime};
}

std::string JobEventName(const std::string& jobDir, const std::string& kind) {
  Win32Platform os;
  return UpdateEventName(DbcsState::Read(os), jobDir, kind);
}

std::string NewJobName(const std::string& tag) {
  Win32Platform os;
  Context ctx = launcher::MakeContext(os);
  std::string name = launcher::NewJobDirectoryName(ctx);
  return name.insert(launcher::kJobDirectoryPrefix.size(), tag);
}

namespace {

// Only whole lines count: the writer may be in the middle of the next one.
std::map<std::string, std::string> KeyValueLines(const std::string& text) {
  std::map<std::string, std::string> entries;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = text.substr(at, end - at);
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      entries[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return entries;
}

}  // namespace

std::map<std::string, std::string> ReadReport(const std::string& path) {
  return KeyValueLines(ReadSharedFile(path).value_or(""));
}

std::map<std::string, std::string> ReadProof(const std::string& directory) {
  return KeyValueLines(ReadSharedFile(directory + "\\" + kProofFile).value_or(""));
}

bool AwaitProof(const std::string& directory, std::uint32_t timeoutMs) {
  const DWORD start = ::GetTickCount();
  while (!ReadProof(directory).count("version")) {
    if (::GetTickCount() - start > timeoutMs)
      return false;
    ::Sleep(20);
  }
  return true;
}

}  // namespace lu::testlib
