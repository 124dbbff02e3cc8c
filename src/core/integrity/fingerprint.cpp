#include "integrity/fingerprint.h"

#include <vector>

#include "failure/check_os.h"
#include "failure/errors.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/file_errors.h"
#include "support/paths.h"

namespace lu {

namespace {

constexpr Dword kChunkSize = 65536;
constexpr Dword kDigestSize = 32;

std::string UpperHex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace

std::string FileSha256(Context& ctx, const std::string& path) {
  Platform& os = ctx.Os;

  // Declared in this order so that every path releases file, hash, context.
  Handle providerHandle = 0;
  const bool acquired =
      os.CryptAcquireContextA(providerHandle, win::PROV_RSA_AES, win::CRYPT_VERIFYCONTEXT);
  CheckOs(os, acquired, "初始化 SHA-256");
  ScopedCryptProvider provider(os, providerHandle);

  Handle hashHandle = 0;
  const bool created = os.CryptCreateHash(provider.Get(), win::CALG_SHA_256, hashHandle);
  CheckOs(os, created, "创建 SHA-256");
  ScopedCryptHash hash(os, hashHandle);

  const Handle fileHandle = os.CreateFileA(path, win::GENERIC_READ, win::FILE_SHARE_READ,
                                           win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  if (fileHandle == kInvalidHandle)
    RaiseCannotOpen(os, path, os.GetLastError());
  ScopedObject file = ScopedFile(os, fileHandle);

  std::vector<unsigned char> buffer(kChunkSize);
  for (;;) {
    Dword read = 0;
    // A failed read must not pass for the end of the file: the digest would
    // then cover only part of it.
    const bool readOk = os.ReadFile(file.Get(), buffer.data(), kChunkSize, read);
    CheckOs(os, readOk, "计算文件校验值");
    if (read == 0)
      break;
    CheckOs(os, os.CryptHashData(hash.Get(), buffer.data(), read), "计算文件校验值");
  }
  file.Close();

  unsigned char digest[kDigestSize] = {};
  Dword length = kDigestSize;
  CheckOs(os, os.CryptGetHashParam(hash.Get(), win::HP_HASHVAL, digest, length), "读取文件校验值");
  return UpperHex(digest, kDigestSize);
}

std::string FileFingerprint(Context& ctx, const std::string& path) {
  Platform& os = ctx.Os;
  const Dword attributes = os.GetFileAttributesA(path);
  if (attributes == win::INVALID_FILE_ATTRIBUTES) {
    const Dword code = os.GetLastError();
    if (code == win::ERROR_FILE_NOT_FOUND || code == win::ERROR_PATH_NOT_FOUND) {
      return std::string(kAbsentFingerprint);
    }
    os.SetLastError(code);
    CheckOs(os, false, "读取文件状态：", path);
  }
  if ((attributes & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    throw ELoginUpdate("不支持目录或重解析点文件：" + path);
  }
  return FileSha256(ctx, path);
}

bool SameFingerprint(std::string_view a, std::string_view b) {
  return SameTextNoCase(a, b);
}

}  // namespace lu
