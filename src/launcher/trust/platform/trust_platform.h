// The seam of the checks of who made the bytes (signed release manifests,
// version resources, Authenticode), on the launcher's side only: a seam of
// its own, so that the helper, which makes none of these checks, links none
// of their calls. Every member is one Windows call, as in Platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace lu {

// FARPROC: the address of a function of a loaded DLL, from GetProcAddress.
using Proc = std::uintptr_t;

// The part of WINTRUST_DATA that the logic sets, for WINTRUST_FILE_INFO on
// one file by its UTF-16 path and, when File is not 0, the caller's handle
// of it (hFile); StateData is WINTRUST_DATA's hWVTStateData, in and out.
// Windows keeps pointers into the WINTRUST_DATA of the verification until
// the state is closed: Native holds that structure, as the platform made it,
// for the calls after the first.
struct WinTrustFileData {
  std::u16string FilePath;
  Handle File = 0;
  std::shared_ptr<void> Native;
  Dword UIChoice = 0;
  Dword RevocationChecks = 0;  // fdwRevocationChecks
  Dword StateAction = 0;
  Dword ProvFlags = 0;
  Handle StateData = 0;
};

// VS_FIXEDFILEINFO.
struct FixedFileInfo {
  Dword Signature = 0;
  Dword StrucVersion = 0;
  Dword FileVersionMS = 0;
  Dword FileVersionLS = 0;
  Dword ProductVersionMS = 0;
  Dword ProductVersionLS = 0;
  Dword FileFlagsMask = 0;
  Dword FileFlags = 0;
  Dword FileOS = 0;
  Dword FileType = 0;
  Dword FileSubtype = 0;
  Dword FileDateMS = 0;
  Dword FileDateLS = 0;
};

class TrustPlatform {
 public:
  virtual ~TrustPlatform() = default;

  // The DLLs are loaded by name from the system directory, and their
  // functions are called through the address GetProcAddress gave: the first
  // parameter of each such member below is that address. Their failures are
  // read through Platform::GetLastError.
  virtual Handle LoadLibraryExA(const std::string& fileName, Dword flags) = 0;
  virtual Proc GetProcAddress(Handle module, const std::string& procName) = 0;
  virtual bool FreeLibrary(Handle module) = 0;
  virtual void GetSystemTimeAsFileTime(FileTime& time) = 0;

  // CNG (bcrypt.dll); each returns the call's NTSTATUS.
  virtual NtStatus BCryptOpenAlgorithmProvider(Proc function, Handle& algorithm,
                                               const std::u16string& algId, Dword flags) = 0;
  // No import key.
  virtual NtStatus BCryptImportKeyPair(Proc function, Handle algorithm,
                                       const std::u16string& blobType, Handle& key,
                                       const void* input, Dword inputSize, Dword flags) = 0;
  // No padding information.
  virtual NtStatus BCryptVerifySignature(Proc function, Handle key, const void* hash,
                                         Dword hashSize, const void* signature, Dword signatureSize,
                                         Dword flags) = 0;
  virtual NtStatus BCryptDestroyKey(Proc function, Handle key) = 0;
  virtual NtStatus BCryptCloseAlgorithmProvider(Proc function, Handle algorithm, Dword flags) = 0;

  // Version resources (version.dll).
  virtual Dword GetFileVersionInfoSizeA(Proc function, const std::string& fileName) = 0;
  virtual bool GetFileVersionInfoA(Proc function, const std::string& fileName, Dword length,
                                   void* data) = 0;
  // `buffer` points into `block`.
  virtual bool VerQueryValueA(Proc function, const void* block, const std::string& subBlock,
                              const void*& buffer, unsigned& length) = 0;

  // Authenticode (wintrust.dll): WinVerifyTrust with no window and the action
  // WINTRUST_ACTION_GENERIC_VERIFY_V2; it returns the call's LONG.
  virtual std::int32_t WinVerifyTrust(Proc function, WinTrustFileData& data) = 0;
  // CRYPT_PROVIDER_DATA* of the state data, or 0.
  virtual Handle WTHelperProvDataFromStateData(Proc function, Handle stateData) = 0;
  // CRYPT_PROVIDER_SGNR*, or 0.
  virtual Handle WTHelperGetProvSignerFromChain(Proc function, Handle providerData,
                                                Dword signerIndex, bool counterSigner,
                                                Dword counterSignerIndex) = 0;
  // The certificate's encoded bytes (the part of CRYPT_PROVIDER_CERT that the
  // logic reads); false when the chain has no certificate at the index.
  virtual bool WTHelperGetProvCertFromChain(Proc function, Handle signer, Dword certIndex,
                                            std::string& encodedCert) = 0;
};

}  // namespace lu
