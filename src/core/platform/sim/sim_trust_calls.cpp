// The calls of the checks of who made the bytes: system DLLs and their
// functions, CNG's ECDSA P-256 verification (computed by libcrypto), version
// resources read from a marker, and Authenticode results from the images
// that SignImage made. They stay here, away from the trust seam's interface,
// because they read the simulated machine's files and handles.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/sim/sim_state.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu::sim {

using namespace lu::win;

namespace detail {

namespace {

struct SystemFunction {
  const char* Module;
  const char* Name;
};

constexpr std::array<SystemFunction, 12> kSystemFunctions = {{
    {"bcrypt.dll", "BCryptOpenAlgorithmProvider"},
    {"bcrypt.dll", "BCryptImportKeyPair"},
    {"bcrypt.dll", "BCryptVerifySignature"},
    {"bcrypt.dll", "BCryptDestroyKey"},
    {"bcrypt.dll", "BCryptCloseAlgorithmProvider"},
    {"version.dll", "GetFileVersionInfoSizeA"},
    {"version.dll", "GetFileVersionInfoA"},
    {"version.dll", "VerQueryValueA"},
    {"wintrust.dll", "WinVerifyTrust"},
    {"wintrust.dll", "WTHelperProvDataFromStateData"},
    {"wintrust.dll", "WTHelperGetProvSignerFromChain"},
    {"wintrust.dll", "WTHelperGetProvCertFromChain"},
}};

// A function's address: a number no handle has, by its place in the table.
constexpr Proc kFirstProc = 0x7FFE0000;

constexpr Dword kErrorNoAccess = 998;
constexpr char kSignedMarker[] = "<<sim:signed>>";
constexpr char kVersionMarker[] = "<<sim:version ";
// VS_VERSIONINFO as the block holds it: its three WORDs, the key
// "VS_VERSION_INFO" in UTF-16 with its NUL, padding to 32 bits, then
// VS_FIXEDFILEINFO.
constexpr std::size_t kFixedInfoOffset = 40;
constexpr Dword kFixedInfoSize = 13 * 4;
constexpr std::size_t kVersionBlockSize = kFixedInfoOffset + kFixedInfoSize;
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A program that calls a function through another one's address crashes;
// that is a fault of the test or of the logic, not a result.
void RequireProc(Proc function, const char* name) {
  const auto index = static_cast<std::size_t>(function - kFirstProc);
  if (function < kFirstProc || index >= kSystemFunctions.size() ||
      std::strcmp(kSystemFunctions[index].Name, name) != 0) {
    throw std::logic_error(std::string("sim: ") + name + " called through another address");
  }
}

std::optional<std::array<Dword, 4>> VersionMarkerOf(const std::string& bytes) {
  const std::size_t at = bytes.find(kVersionMarker);
  if (at == std::string::npos)
    return std::nullopt;
  std::array<unsigned, 4> parts{};
  if (std::sscanf(bytes.c_str() + at + std::strlen(kVersionMarker), "%u.%u.%u.%u>>", &parts[0],
                  &parts[1], &parts[2], &parts[3]) != 4) {
    return std::nullopt;
  }
  return std::array<Dword, 4>{parts[0], parts[1], parts[2], parts[3]};
}

void PutDword(std::string& block, std::size_t offset, Dword value) {
  std::memcpy(block.data() + offset, &value, sizeof value);
}

std::string VersionBlock(const std::array<Dword, 4>& version) {
  std::string block(kVersionBlockSize, '\0');
  const auto put16 = [&](std::size_t offset, std::uint16_t value) {
    std::memcpy(block.data() + offset, &value, sizeof value);
  };
  put16(0, static_cast<std::uint16_t>(kVersionBlockSize));
  put16(2, kFixedInfoSize);
  put16(4, 0);
  std::memcpy(block.data() + 6, kVersionKey, sizeof kVersionKey);
  const Dword ms = (version[0] << 16) | (version[1] & 0xFFFF);
  const Dword ls = (version[2] << 16) | (version[3] & 0xFFFF);
  const std::size_t fixed = kFixedInfoOffset;
  PutDword(block, fixed, VS_FFI_SIGNATURE);
  PutDword(block, fixed + 4, 0x00010000);
  PutDword(block, fixed + 8, ms);
  PutDword(block, fixed + 12, ls);
  PutDword(block, fixed + 16, ms);
  PutDword(block, fixed + 20, ls);
  PutDword(block, fixed + 24, 0x3F);
  PutDword(block, fixed + 32, 0x40004);  // VOS_NT_WINDOWS32
  PutDword(block, fixed + 36, 1);        // VFT_APP
  return block;
}

// The bytes of the file at `path`, or the error a read of it would give.
std::optional<std::string> FileBytes(State& state, const std::string& path, Dword& error) {
  const Located located = state.Locate(path);
  error = located.Error != 0 ? located.Error : ERROR_FILE_NOT_FOUND;
  if (located.Error != 0 || !located.Target || located.Target->Directory)
    return std::nullopt;
  return located.Target->Data;
}

// The public key of a CNG P-256 blob, as libcrypto holds it.
EVP_PKEY* KeyOfBlob(const unsigned char* blob, Dword size) {
  if (size != 8 + 64)
    return nullptr;
  Dword magic = 0;
  Dword keySize = 0;
  std::memcpy(&magic, blob, 4);
  std::memcpy(&keySize, blob + 4, 4);
  if (magic != BCRYPT_ECDSA_PUBLIC_P256_MAGIC || keySize != 32)
    return nullptr;
  // SubjectPublicKeyInfo of an uncompressed P-256 point.
  static constexpr unsigned char kPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                              0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                              0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  unsigned char der[sizeof kPrefix + 64];
  std::memcpy(der, kPrefix, sizeof kPrefix);
  std::memcpy(der + sizeof kPrefix, blob + 8, 64);
  const unsigned char* in = der;
  return d2i_PUBKEY(nullptr, &in, sizeof der);
}

// r||s, as CNG takes it, in the DER form libcrypto verifies.
std::string DerSignatureOf(const unsigned char* raw) {
  ECDSA_SIG* signature = ECDSA_SIG_new();
  if (!signature)
    return {};
  BIGNUM* r = BN_bin2bn(raw, 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw + 32, 32, nullptr);
  std::string der;
  if (r && s && ECDSA_SIG_set0(signature, r, s) == 1) {
    r = s = nullptr;
    unsigned char* out = nullptr;
    const int length = i2d_ECDSA_SIG(signature, &out);
    if (length > 0)
      der.assign(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(signature);
  return der;
}

bool VerifyDigest(EVP_PKEY* key, const std::string& der, const void* hash, Dword hashSize) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  if (!context)
    return false;
  const bool valid =
      EVP_PKEY_verify_init(context) == 1 &&
      EVP_PKEY_verify(context, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                      static_cast<const unsigned char*>(hash), hashSize) == 1;
  EVP_PKEY_CTX_free(context);
  return valid;
}

}  // namespace

void PublicKeyDeleter::operator()(evp_pkey_st* key) const {
  EVP_PKEY_free(key);
}

}  // namespace detail

std::string SimWindows::SignImage(const std::string& image, const std::string& certificate,
                                  Dword trustResult) {
  std::string signedImage = image + detail::kSignedMarker;
  state_->SignedImages[signedImage] = {certificate, trustResult};
  return signedImage;
}

Handle SimWindows::LoadLibraryExA(const std::string& fileName, Dword flags) {
  detail::Call call(*state_, Op::LoadLibraryExA, fileName);
  call.Record().LoadFlags = flags;
  if (call.Injected())
    return call.FailInjected(Handle{0});
  const std::string name = detail::Lower(fileName);
  const bool known = std::any_of(detail::kSystemFunctions.begin(), detail::kSystemFunctions.end(),
                                 [&](const auto& function) { return name == function.Module; });
  if (!known)
    return call.Fail(Handle{0}, ERROR_MOD_NOT_FOUND);
  return state_->AddHandle(detail::ModuleObject{name, flags});
}

Proc SimWindows::GetProcAddress(Handle module, const std::string& procName) {
  detail::Call call(*state_, Op::GetProcAddress, procName);
  if (call.Injected())
    return call.FailInjected(Proc{0});
  const auto* loaded = state_->Get<detail::ModuleObject>(module);
  if (!loaded)
    return call.Fail(Proc{0}, ERROR_INVALID_HANDLE);
  for (std::size_t i = 0; i < detail::kSystemFunctions.size(); ++i) {
    const detail::SystemFunction& function = detail::kSystemFunctions[i];
    if (loaded->Name == function.Module && procName == function.Name)
      return detail::kFirstProc + i;
  }
  return call.Fail(Proc{0}, ERROR_PROC_NOT_FOUND);
}

bool SimWindows::FreeLibrary(Handle module) {
  detail::Call call(*state_, Op::FreeLibrary, "");
  if (call.Injected())
    return call.FailInjected(false);
  if (!state_->Get<detail::ModuleObject>(module))
    return call.Fail(false, ERROR_INVALID_HANDLE);
  state_->Handles.erase(module);
  return true;
}

void SimWindows::GetSystemTimeAsFileTime(FileTime& time) {
  detail::Call call(*state_, Op::GetSystemTimeAsFileTime, "");
  time = detail::FileTimeAt(state_->Now);
}

NtStatus SimWindows::BCryptOpenAlgorithmProvider(Proc function, Handle& algorithm,
                                                 const std::u16string& algId, Dword flags) {
  detail::RequireProc(function, "BCryptOpenAlgorithmProvider");
  detail::Call call(*state_, Op::BCryptOpenAlgorithmProvider, "");
  if (call.Injected())
    return static_cast<NtStatus>(call.FailInjected(*call.Injected()));
  if (algId != u"ECDSA_P256")
    return call.Fail(STATUS_NOT_FOUND, 0);
  if (flags != 0)
    return call.Fail(STATUS_INVALID_PARAMETER, 0);
  algorithm = state_->AddHandle(detail::AlgorithmObject{});
  return STATUS_SUCCESS;
}

NtStatus SimWindows::BCryptImportKeyPair(Proc function, Handle algorithm,
                                         const std::u16string& blobType, Handle& key,
                                         const void* input, Dword inputSize, Dword /*flags*/) {
  detail::RequireProc(function, "BCryptImportKeyPair");
  detail::Call call(*state_, Op::BCryptImportKeyPair, "");
  if (call.Injected())
    return static_cast<NtStatus>(call.FailInjected(*call.Injected()));
  if (!state_->Get<detail::AlgorithmObject>(algorithm))
    return call.Fail(STATUS_INVALID_HANDLE, 0);
  if (blobType != u"ECCPUBLICBLOB" || !input)
    return call.Fail(STATUS_INVALID_PARAMETER, 0);
  detail::KeyObject object;
  object.Key.reset(detail::KeyOfBlob(static_cast<const unsigned char*>(input), inputSize));
  if (!object.Key)
    return call.Fail(STATUS_INVALID_PARAMETER, 0);
  key = state_->AddHandle(std::move(object));
  return STATUS_SUCCESS;
}

NtStatus SimWindows::BCryptVerifySignature(Proc function, Handle key, const void* hash,
                                           Dword hashSize, const void* signature,
                                           Dword signatureSize, Dword /*flags*/) {
  detail::RequireProc(function, "BCryptVerifySignature");
  detail::Call call(*state_, Op::BCryptVerifySignature, "");
  if (call.Injected())
    return static_cast<NtStatus>(call.FailInjected(*call.Injected()));
  auto* object = state_->Get<detail::KeyObject>(key);
  if (!object)
    return call.Fail(STATUS_INVALID_HANDLE, 0);
  if (!hash || !signature || signatureSize != 64)
    return call.Fail(STATUS_INVALID_PARAMETER, 0);
  // CNG refuses an r or s of 0 or not below the group's order as a
  // parameter, before any verification.
  static constexpr unsigned char kOrder[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84,
                                               0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
  static constexpr unsigned char kZero[32] = {};
  const auto* raw = static_cast<const unsigned char*>(signature);
  for (const unsigned char* part : {raw, raw + 32}) {
    if (std::memcmp(part, kOrder, 32) >= 0 || std::memcmp(part, kZero, 32) == 0)
      return call.Fail(STATUS_INVALID_PARAMETER, 0);
  }
  const std::string der = detail::DerSignatureOf(static_cast<const unsigned char*>(signature));
  if (der.empty() || !detail::VerifyDigest(object->Key.get(), der, hash, hashSize))
    return call.Fail(STATUS_INVALID_SIGNATURE, 0);
  return STATUS_SUCCESS;
}

NtStatus SimWindows::BCryptDestroyKey(Proc function, Handle key) {
  detail::RequireProc(function, "BCryptDestroyKey");
  detail::Call call(*state_, Op::BCryptDestroyKey, "");
  if (call.Injected())
    return static_cast<NtStatus>(call.FailInjected(*call.Injected()));
  if (!state_->Get<detail::KeyObject>(key))
    return call.Fail(STATUS_INVALID_HANDLE, 0);
  state_->Handles.erase(key);
  return STATUS_SUCCESS;
}

NtStatus SimWindows::BCryptCloseAlgorithmProvider(Proc function, Handle algorithm,
                                                  Dword /*flags*/) {
  detail::RequireProc(function, "BCryptCloseAlgorithmProvider");
  detail::Call call(*state_, Op::BCryptCloseAlgorithmProvider, "");
  if (call.Injected())
    return static_cast<NtStatus>(call.FailInjected(*call.Injected()));
  if (!state_->Get<detail::AlgorithmObject>(algorithm))
    return call.Fail(STATUS_INVALID_HANDLE, 0);
  state_->Handles.erase(algorithm);
  return STATUS_SUCCESS;
}

Dword SimWindows::GetFileVersionInfoSizeA(Proc function, const std::string& fileName) {
  detail::RequireProc(function, "GetFileVersionInfoSizeA");
  detail::Call call(*state_, Op::GetFileVersionInfoSizeA, fileName);
  if (call.Injected())
    return call.FailInjected(Dword{0});
  Dword error = 0;
  const std::optional<std::string> bytes = detail::FileBytes(*state_, fileName, error);
  if (!bytes)
    return call.Fail(Dword{0}, error);
  if (!detail::VersionMarkerOf(*bytes))
    return call.Fail(Dword{0}, ERROR_RESOURCE_TYPE_NOT_FOUND);
  return detail::kVersionBlockSize;
}

bool SimWindows::GetFileVersionInfoA(Proc function, const std::string& fileName, Dword length,
                                     void* data) {
  detail::RequireProc(function, "GetFileVersionInfoA");
  detail::Call call(*state_, Op::GetFileVersionInfoA, fileName);
  if (call.Injected())
    return call.FailInjected(false);
  Dword error = 0;
  const std::optional<std::string> bytes = detail::FileBytes(*state_, fileName, error);
  if (!bytes)
    return call.Fail(false, error);
  const auto version = detail::VersionMarkerOf(*bytes);
  if (!version)
    return call.Fail(false, ERROR_RESOURCE_TYPE_NOT_FOUND);
  if (!data)
    return call.Fail(false, detail::kErrorNoAccess);
  const std::string block = detail::VersionBlock(*version);
  // Windows copies what fits.
  std::memcpy(data, block.data(), std::min<std::size_t>(length, block.size()));
  return true;
}

bool SimWindows::VerQueryValueA(Proc function, const void* block, const std::string& subBlock,
                                const void*& buffer, unsigned& length) {
  detail::RequireProc(function, "VerQueryValueA");
  detail::Call call(*state_, Op::VerQueryValueA, subBlock);
  if (call.Injected())
    return call.FailInjected(false);
  const auto* bytes = static_cast<const char*>(block);
  if (!bytes || subBlock != "\\" ||
      std::memcmp(bytes + 6, detail::kVersionKey, sizeof detail::kVersionKey) != 0) {
    return call.Fail(false, ERROR_RESOURCE_TYPE_NOT_FOUND);
  }
  buffer = bytes + detail::kFixedInfoOffset;
  length = detail::kFixedInfoSize;
  return true;
}

std::int32_t SimWindows::WinVerifyTrust(Proc function, WinTrustFileData& data) {
  detail::RequireProc(function, "WinVerifyTrust");
  const std::optional<std::string> path = detail::AnsiOfWide(*state_, data.FilePath);
  detail::Call call(*state_, Op::WinVerifyTrust, path.value_or("?"));
  call.Record().RevocationChecks = data.RevocationChecks;
  call.Record().ProvFlags = data.ProvFlags;
  if (call.Injected())
    return static_cast<std::int32_t>(call.FailInjected(*call.Injected()));
  if (data.StateAction == WTD_STATEACTION_CLOSE) {
    if (!state_->Get<detail::TrustStateObject>(data.StateData))
      return static_cast<std::int32_t>(call.Fail(ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE));
    state_->Handles.erase(data.StateData);
    data.StateData = 0;
    return 0;
  }
  if (data.UIChoice != WTD_UI_NONE)
    throw std::logic_error("sim: WinVerifyTrust asked to show a window");
  Dword error = ERROR_FILE_NOT_FOUND;
  std::optional<std::string> bytes;
  if (data.File != 0) {
    // The caller's handle is read, not the name.
    const auto* open = state_->Get<detail::FileObject>(data.File);
    if (!open || !open->CanRead)
      return static_cast<std::int32_t>(call.Fail(ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE));
    bytes = open->File->Data;
  } else if (path) {
    bytes = detail::FileBytes(*state_, *path, error);
  }
  detail::TrustStateObject trust;
  Dword result = 0;
  if (!bytes) {
    result = error;
  } else if (const auto found = state_->SignedImages.find(*bytes);
             found != state_->SignedImages.end()) {
    trust.Certificate = found->second.Certificate;
    result = found->second.TrustResult;
  } else {
    result = bytes->find(detail::kSignedMarker) == std::string::npos ? TRUST_E_NOSIGNATURE
                                                                     : TRUST_E_BAD_DIGEST;
  }
  // The state data exists after every verification, whatever its result,
  // until the caller closes it.
  if (data.StateAction == WTD_STATEACTION_VERIFY)
    data.StateData = state_->AddHandle(std::move(trust));
  if (result != 0)
    return static_cast<std::int32_t>(call.Fail(result, result));
  return 0;
}

Handle SimWindows::WTHelperProvDataFromStateData(Proc function, Handle stateData) {
  detail::RequireProc(function, "WTHelperProvDataFromStateData");
  detail::Call call(*state_, Op::WTHelperProvDataFromStateData, "");
  if (call.Injected())
    return call.FailInjected(Handle{0});
  // The provider data lives inside the state data.
  return state_->Get<detail::TrustStateObject>(stateData) ? stateData : 0;
}

Handle SimWindows::WTHelperGetProvSignerFromChain(Proc function, Handle providerData,
                                                  Dword signerIndex, bool counterSigner,
                                                  Dword /*counterSignerIndex*/) {
  detail::RequireProc(function, "WTHelperGetProvSignerFromChain");
  detail::Call call(*state_, Op::WTHelperGetProvSignerFromChain, "");
  if (call.Injected())
    return call.FailInjected(Handle{0});
  const auto* trust = state_->Get<detail::TrustStateObject>(providerData);
  if (!trust || !trust->Certificate || signerIndex != 0 || counterSigner)
    return 0;
  return providerData;
}

bool SimWindows::WTHelperGetProvCertFromChain(Proc function, Handle signer, Dword certIndex,
                                              std::string& encodedCert) {
  detail::RequireProc(function, "WTHelperGetProvCertFromChain");
  detail::Call call(*state_, Op::WTHelperGetProvCertFromChain, "");
  if (call.Injected())
    return call.FailInjected(false);
  const auto* trust = state_->Get<detail::TrustStateObject>(signer);
  if (!trust || !trust->Certificate || certIndex != 0)
    return false;
  encodedCert = *trust->Certificate;
  return true;
}

}  // namespace lu::sim
