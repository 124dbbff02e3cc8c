#include <windows.h>

#include <bcrypt.h>
#include <softpub.h>
#include <wintrust.h>
#include <winver.h>

#include <memory>

#include "platform/win32/win32_conversions.h"
#include "trust/platform/win32/win32_trust_platform.h"

namespace lu {
namespace {

// The address GetProcAddress gave, as the function it is; `Declared` is the
// function as the SDK declares it.
template <typename Declared>
Declared* FunctionAt(Proc function) {
  // The seam carries the address as an integer.
  return reinterpret_cast<Declared*>(function);  // NOLINT(performance-no-int-to-ptr)
}

LPCWSTR WideText(const std::u16string& text) {
  return reinterpret_cast<LPCWSTR>(text.c_str());
}

}  // namespace

Handle Win32TrustPlatform::LoadLibraryExA(const std::string& fileName, Dword flags) {
  return FromHandle(::LoadLibraryExA(fileName.c_str(), nullptr, flags));
}

Proc Win32TrustPlatform::GetProcAddress(Handle module, const std::string& procName) {
  return reinterpret_cast<Proc>(
      ::GetProcAddress(static_cast<HMODULE>(ToHandle(module)), procName.c_str()));
}

bool Win32TrustPlatform::FreeLibrary(Handle module) {
  return ::FreeLibrary(static_cast<HMODULE>(ToHandle(module)));
}

void Win32TrustPlatform::GetSystemTimeAsFileTime(FileTime& time) {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  time = FromFileTime(now);
}

NtStatus Win32TrustPlatform::BCryptOpenAlgorithmProvider(Proc function, Handle& algorithm,
                                                         const std::u16string& algId, Dword flags) {
  BCRYPT_ALG_HANDLE opened = nullptr;
  const NTSTATUS status = FunctionAt<decltype(::BCryptOpenAlgorithmProvider)>(function)(
      &opened, WideText(algId), nullptr, flags);
  algorithm = FromHandle(opened);
  return status;
}

NtStatus Win32TrustPlatform::BCryptImportKeyPair(Proc function, Handle algorithm,
                                                 const std::u16string& blobType, Handle& key,
                                                 const void* input, Dword inputSize, Dword flags) {
  BCRYPT_KEY_HANDLE imported = nullptr;
  const NTSTATUS status = FunctionAt<decltype(::BCryptImportKeyPair)>(function)(
      ToHandle(algorithm), nullptr, WideText(blobType), &imported,
      static_cast<PUCHAR>(const_cast<void*>(input)), inputSize, flags);
  key = FromHandle(imported);
  return status;
}

NtStatus Win32TrustPlatform::BCryptVerifySignature(Proc function, Handle key, const void* hash,
                                                   Dword hashSize, const void* signature,
                                                   Dword signatureSize, Dword flags) {
  return FunctionAt<decltype(::BCryptVerifySignature)>(function)(
      ToHandle(key), nullptr, static_cast<PUCHAR>(const_cast<void*>(hash)), hashSize,
      static_cast<PUCHAR>(const_cast<void*>(signature)), signatureSize, flags);
}

NtStatus Win32TrustPlatform::BCryptDestroyKey(Proc function, Handle key) {
  return FunctionAt<decltype(::BCryptDestroyKey)>(function)(ToHandle(key));
}

NtStatus Win32TrustPlatform::BCryptCloseAlgorithmProvider(Proc function, Handle algorithm,
                                                          Dword flags) {
  return FunctionAt<decltype(::BCryptCloseAlgorithmProvider)>(function)(ToHandle(algorithm), flags);
}

Dword Win32TrustPlatform::GetFileVersionInfoSizeA(Proc function, const std::string& fileName) {
  DWORD ignored = 0;
  return FunctionAt<decltype(::GetFileVersionInfoSizeA)>(function)(fileName.c_str(), &ignored);
}

bool Win32TrustPlatform::GetFileVersionInfoA(Proc function, const std::string& fileName,
                                             Dword length, void* data) {
  return FunctionAt<decltype(::GetFileVersionInfoA)>(function)(fileName.c_str(), 0, length, data);
}

bool Win32TrustPlatform::VerQueryValueA(Proc function, const void* block,
                                        const std::string& subBlock, const void*& buffer,
                                        unsigned& length) {
  LPVOID found = nullptr;
  UINT size = 0;
  const bool ok =
      FunctionAt<decltype(::VerQueryValueA)>(function)(block, subBlock.c_str(), &found, &size);
  buffer = found;
  length = size;
  return ok;
}

namespace {

// The structures WinVerifyTrust is given, which its state data points into
// until WTD_STATEACTION_CLOSE.
struct NativeTrustData {
  std::u16string Path;
  WINTRUST_FILE_INFO File{};
  WINTRUST_DATA Trust{};
};

}  // namespace

std::int32_t Win32TrustPlatform::WinVerifyTrust(Proc function, WinTrustFileData& data) {
  if (!data.Native)
    data.Native = std::make_shared<NativeTrustData>();
  auto& native = *static_cast<NativeTrustData*>(data.Native.get());
  native.Path = data.FilePath;
  WINTRUST_FILE_INFO& file = native.File;
  file.cbStruct = sizeof file;
  file.pcwszFilePath = WideText(native.Path);
  file.hFile = ToHandle(data.File);
  WINTRUST_DATA& trust = native.Trust;
  trust.cbStruct = sizeof trust;
  trust.dwUIChoice = data.UIChoice;
  trust.fdwRevocationChecks = data.RevocationChecks;
  trust.dwUnionChoice = WTD_CHOICE_FILE;
  trust.pFile = &file;
  trust.dwStateAction = data.StateAction;
  trust.hWVTStateData = ToHandle(data.StateData);
  trust.dwProvFlags = data.ProvFlags;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = FunctionAt<decltype(::WinVerifyTrust)>(function)(
      static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
  data.StateData = FromHandle(trust.hWVTStateData);
  return result;
}

Handle Win32TrustPlatform::WTHelperProvDataFromStateData(Proc function, Handle stateData) {
  return reinterpret_cast<Handle>(
      FunctionAt<decltype(::WTHelperProvDataFromStateData)>(function)(ToHandle(stateData)));
}

Handle Win32TrustPlatform::WTHelperGetProvSignerFromChain(Proc function, Handle providerData,
                                                          Dword signerIndex, bool counterSigner,
                                                          Dword counterSignerIndex) {
  return reinterpret_cast<Handle>(FunctionAt<decltype(::WTHelperGetProvSignerFromChain)>(function)(
      reinterpret_cast<CRYPT_PROVIDER_DATA*>(  // NOLINT(performance-no-int-to-ptr)
          providerData),
      signerIndex, counterSigner, counterSignerIndex));
}

bool Win32TrustPlatform::WTHelperGetProvCertFromChain(Proc function, Handle signer, Dword certIndex,
                                                      std::string& encodedCert) {
  const CRYPT_PROVIDER_CERT* cert = FunctionAt<decltype(::WTHelperGetProvCertFromChain)>(function)(
      reinterpret_cast<CRYPT_PROVIDER_SGNR*>(signer),  // NOLINT(performance-no-int-to-ptr)
      certIndex);
  if (!cert || !cert->pCert)
    return false;
  encodedCert.assign(reinterpret_cast<const char*>(cert->pCert->pbCertEncoded),
                     cert->pCert->cbCertEncoded);
  return true;
}

}  // namespace lu
