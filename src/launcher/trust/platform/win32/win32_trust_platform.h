// The TrustPlatform on the real Windows API, each member exactly one Windows
// call, as in Win32Platform. A library of its own, which the helper does not
// link.
#pragma once

#include <string>

#include "trust/platform/trust_platform.h"

namespace lu {

class Win32TrustPlatform final : public TrustPlatform {
 public:
  Handle LoadLibraryExA(const std::string& fileName, Dword flags) override;
  Proc GetProcAddress(Handle module, const std::string& procName) override;
  bool FreeLibrary(Handle module) override;
  void GetSystemTimeAsFileTime(FileTime& time) override;
  NtStatus BCryptOpenAlgorithmProvider(Proc function, Handle& algorithm,
                                       const std::u16string& algId, Dword flags) override;
  NtStatus BCryptImportKeyPair(Proc function, Handle algorithm, const std::u16string& blobType,
                               Handle& key, const void* input, Dword inputSize,
                               Dword flags) override;
  NtStatus BCryptVerifySignature(Proc function, Handle key, const void* hash, Dword hashSize,
                                 const void* signature, Dword signatureSize, Dword flags) override;
  NtStatus BCryptDestroyKey(Proc function, Handle key) override;
  NtStatus BCryptCloseAlgorithmProvider(Proc function, Handle algorithm, Dword flags) override;
  Dword GetFileVersionInfoSizeA(Proc function, const std::string& fileName) override;
  bool GetFileVersionInfoA(Proc function, const std::string& fileName, Dword length,
                           void* data) override;
  bool VerQueryValueA(Proc function, const void* block, const std::string& subBlock,
                      const void*& buffer, unsigned& length) override;
  std::int32_t WinVerifyTrust(Proc function, WinTrustFileData& data) override;
  Handle WTHelperProvDataFromStateData(Proc function, Handle stateData) override;
  Handle WTHelperGetProvSignerFromChain(Proc function, Handle providerData, Dword signerIndex,
                                        bool counterSigner, Dword counterSignerIndex) override;
  bool WTHelperGetProvCertFromChain(Proc function, Handle signer, Dword certIndex,
                                    std::string& encodedCert) override;
};

}  // namespace lu
