#include "trust/byte_digest.h"

#include "failure/check_os.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"

namespace lu::launcher {

namespace {

constexpr Dword kDigestSize = 32;

}  // namespace

std::string Sha256OfBytes(Context& ctx, std::string_view bytes) {
  Platform& os = ctx.Os;
  Handle providerHandle = 0;
  CheckOs(os, os.CryptAcquireContextA(providerHandle, win::PROV_RSA_AES, win::CRYPT_VERIFYCONTEXT),
          "初始化 SHA-256");
  const ScopedCryptProvider provider(os, providerHandle);
  Handle hashHandle = 0;
  CheckOs(os, os.CryptCreateHash(provider.Get(), win::CALG_SHA_256, hashHandle), "创建 SHA-256");
  const ScopedCryptHash hash(os, hashHandle);
  CheckOs(os, os.CryptHashData(hash.Get(), bytes.data(), static_cast<Dword>(bytes.size())),
          "计算 SHA-256");
  std::string digest(kDigestSize, '\0');
  Dword length = kDigestSize;
  CheckOs(os, os.CryptGetHashParam(hash.Get(), win::HP_HASHVAL, digest.data(), length),
          "读取 SHA-256");
  return digest;
}

}  // namespace lu::launcher
