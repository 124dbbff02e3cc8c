// The cryptographic provider's SHA-256, computed by libcrypto.
#include <openssl/evp.h>

#include <cstring>

#include "platform/sim/sim_state.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {

using namespace lu::win;

namespace detail {

namespace {

// Simulated CryptoAPI hashing on top of an OpenSSL digest context. Providers and hashes are
// entries in the handle table of the shared state; a caller acquires a provider, creates a hash
// from it, feeds data, reads the value and then releases both. Every call checks for an injected
// failure before its own arguments, so such a failure leaves outputs and handles as they were.
// Reading the value sets Finished, and from then on CryptHashData refuses that hash.
constexpr Dword kHpAlgid = 1;
constexpr Dword kHpHashSize = 4;
constexpr Dword kErrorMoreData = 234;
constexpr Dword kNteBadHashState = 0x8009000C;
constexpr Dword kNteBadType = 0x8009000A;
constexpr Dword kDigestSize = 32;

// EVP_DigestFinal_ex may run only once on an initialised context, so the digest is kept in the
// object and later reads copy the same bytes.
void Finish(HashObject& hash) {
  if (hash.Finished)
    return;
  unsigned size = 0;
  EVP_DigestFinal_ex(hash.Context.get(), hash.Digest.data(), &size);
  hash.Finished = true;
}

// CryptGetHashParam's contract: a null buffer asks for the size.
bool CopyOut(const void* value, Dword valueSize, void* data, Dword& length, Call& call) {
  // `length` is the capacity on entry and the needed size on return, even on failure: a 16-byte
  // buffer for the hash value fails with 234, `length` becomes 32 and the buffer is untouched.
  const Dword given = length;
  length = valueSize;
  if (!data)
    return true;
  if (given < valueSize)
    return call.Fail(false, kErrorMoreData);
  std::memcpy(data, value, valueSize);
  return true;
}

}  // namespace

void DigestContextDeleter::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

}  // namespace detail

bool SimWindows::CryptAcquireContextA(Handle& provider, Dword providerType, Dword flags) {
  detail::Call call(*state_, Op::CryptAcquireContextA, "");
  if (call.Injected())
    return call.FailInjected(false);
  if (providerType != PROV_RSA_AES)
    return call.Fail(false, NTE_PROV_TYPE_NOT_DEF);
  // Without a key container only an ephemeral context is possible.
  if ((flags & CRYPT_VERIFYCONTEXT) != CRYPT_VERIFYCONTEXT)
    return call.Fail(false, NTE_BAD_KEYSET);
  provider = state_->AddHandle(detail::ProviderObject{});
  return true;
}

bool SimWindows::CryptCreateHash(Handle provider, Dword algorithm, Handle& hash) {
  detail::Call call(*state_, Op::CryptCreateHash, "");
  if (call.Injected())
    return call.FailInjected(false);
  if (!state_->Get<detail::ProviderObject>(provider)) {
    return call.Fail(false, ERROR_INVALID_HANDLE);
  }
  if (algorithm != CALG_SHA_256)
    return call.Fail(false, NTE_BAD_ALGID);
  detail::HashObject object;
  object.Context.reset(EVP_MD_CTX_new());
  // The object stays local until the digest is ready, so a failure here adds no handle and leaves
  // `hash` unset.
  if (!object.Context || EVP_DigestInit_ex(object.Context.get(), EVP_sha256(), nullptr) != 1) {
    return call.Fail(false, ERROR_NOT_ENOUGH_MEMORY);
  }
  hash = state_->AddHandle(std::move(object));
  return true;
}

bool SimWindows::CryptHashData(Handle hash, const void* data, Dword length) {
  detail::Call call(*state_, Op::CryptHashData, "");
  if (call.Injected())
    return call.FailInjected(false);
  auto* object = state_->Get<detail::HashObject>(hash);
  if (!object)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  // The value, once read, closes the hash to more data.
  if (object->Finished)
    return call.Fail(false, detail::kNteBadHashState);
  // An empty update succeeds without looking at `data`.
  if (length > 0)
    EVP_DigestUpdate(object->Context.get(), data, length);
  return true;
}

bool SimWindows::CryptGetHashParam(Handle hash, Dword param, void* data, Dword& length) {
  detail::Call call(*state_, Op::CryptGetHashParam, std::to_string(param));
  if (call.Injected())
    return call.FailInjected(false);
  auto* object = state_->Get<detail::HashObject>(hash);
  if (!object)
    return call.Fail(false, ERROR_INVALID_HANDLE);
  // Finish runs before the buffer is looked at, so a size query alone already closes the hash to
  // more data. The two parameters below leave it open.
  if (param == HP_HASHVAL) {
    detail::Finish(*object);
    return detail::CopyOut(object->Digest.data(), detail::kDigestSize, data, length, call);
  }
  if (param == detail::kHpHashSize) {
    const Dword size = detail::kDigestSize;
    return detail::CopyOut(&size, sizeof size, data, length, call);
  }
  if (param == detail::kHpAlgid) {
    const Dword algorithm = CALG_SHA_256;
    return detail::CopyOut(&algorithm, sizeof algorithm, data, length, call);
  }
  return call.Fail(false, detail::kNteBadType);
}

bool SimWindows::CryptDestroyHash(Handle hash) {
  detail::Call call(*state_, Op::CryptDestroyHash, "");
  if (call.Injected())
    return call.FailInjected(false);
  if (!state_->Get<detail::HashObject>(hash))
    return call.Fail(false, ERROR_INVALID_HANDLE);
  state_->Handles.erase(hash);
  return true;
}

bool SimWindows::CryptReleaseContext(Handle provider) {
  detail::Call call(*state_, Op::CryptReleaseContext, "");
  if (call.Injected())
    return call.FailInjected(false);
  if (!state_->Get<detail::ProviderObject>(provider)) {
    return call.Fail(false, ERROR_INVALID_HANDLE);
  }
  // CryptCreateHash stores no link to its provider, so hashes made from this one remain usable.
  state_->Handles.erase(provider);
  return true;
}

}  // namespace lu::sim
