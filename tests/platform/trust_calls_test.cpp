// The calls of the checks of who made the bytes: system DLLs loaded from the
// system directory and their functions, CNG's ECDSA P-256 verification,
// version resources, WinVerifyTrust and the system clock.
//
// Wine's WinVerifyTrust accepts a chain that ends in an untrusted root; this
// suite keeps to what it gives as Windows does (no signature), and the
// simulation gives CERT_E_UNTRUSTEDROOT as Windows would.
#include <gtest/gtest.h>

#include <cstring>

#include "contract_support.h"
#include "platform/win_constants.h"

namespace lu::contract {
namespace {

using namespace lu::win;

using TrustCalls = PlatformContract;

// The public key, message and signature of the P-256, SHA-256 test vector of
// RFC 6979 (A.2.5, message "sample"): published values, no secret of ours.
constexpr unsigned char kPublicX[] = {
    0x60, 0xFE, 0xD4, 0xBA, 0x25, 0x5A, 0x9D, 0x31, 0xC9, 0x61, 0xEB, 0x74, 0xC6, 0x35, 0x6D, 0x68,
    0xC0, 0x49, 0xB8, 0x92, 0x3B, 0x61, 0xFA, 0x6C, 0xE6, 0x69, 0x62, 0x2E, 0x60, 0xF2, 0x9F, 0xB6};
constexpr unsigned char kPublicY[] = {
    0x79, 0x03, 0xFE, 0x10, 0x08, 0xB8, 0xBC, 0x99, 0xA4, 0x1A, 0xE9, 0xE9, 0x56, 0x28, 0xBC, 0x64,
    0xF2, 0xF1, 0xB2, 0x0C, 0x2D, 0x7E, 0x9F, 0x51, 0x77, 0xA3, 0xC2, 0x94, 0xD4, 0x46, 0x22, 0x99};
// SHA-256("sample").
constexpr unsigned char kDigest[] = {
    0xAF, 0x2B, 0xDB, 0xE1, 0xAA, 0x9B, 0x6E, 0xC1, 0xE2, 0xAD, 0xE1, 0xD6, 0x94, 0xF4, 0x1F, 0xC7,
    0x1A, 0x83, 0x1D, 0x02, 0x68, 0xE9, 0x89, 0x15, 0x62, 0x11, 0x3D, 0x8A, 0x62, 0xAD, 0xD1, 0xBF};
constexpr unsigned char kSignature[] = {
    0xEF, 0xD4, 0x8B, 0x2A, 0xAC, 0xB6, 0xA8, 0xFD, 0x11, 0x40, 0xDD, 0x9C, 0xD4, 0x5E, 0x81, 0xD6,
    0x9D, 0x2C, 0x87, 0x7B, 0x56, 0xAA, 0xF9, 0x91, 0xC3, 0x4D, 0x0E, 0xA8, 0x4E, 0xAF, 0x37, 0x16,
    0xF7, 0xCB, 0x1C, 0x94, 0x2D, 0x65, 0x7C, 0x41, 0xD4, 0x36, 0xC7, 0xA1, 0xB6, 0xE2, 0x9F, 0x65,
    0xF3, 0xE9, 0x00, 0xDB, 0xB9, 0xAF, 0xF4, 0x06, 0x4D, 0xC4, 0xAB, 0x2F, 0x84, 0x3A, 0xCD, 0xA8};

std::string PublicBlob(Dword magic) {
  std::string blob(8, '\0');
  const Dword size = 32;
  std::memcpy(blob.data(), &magic, 4);
  std::memcpy(blob.data() + 4, &size, 4);
  blob.append(reinterpret_cast<const char*>(kPublicX), sizeof kPublicX);
  blob.append(reinterpret_cast<const char*>(kPublicY), sizeof kPublicY);
  return blob;
}

// ASCII only: the scratch directories are.
std::u16string Wide(const std::string& text) {
  return {text.begin(), text.end()};
}

// A loaded DLL and its functions, freed at the end of the test.
class Library {
 public:
  Library(TrustPlatform& trust, const std::string& name)
      : trust_(trust), module_(trust.LoadLibraryExA(name, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    if (module_ != 0)
      trust_.FreeLibrary(module_);
  }
  Handle Module() const { return module_; }
  Proc operator[](const std::string& name) const { return trust_.GetProcAddress(module_, name); }

 private:
  TrustPlatform& trust_;
  Handle module_;
};

TEST_F(TrustCalls, LoadsSystemDllsByNameAndTellsWhatIsMissing) {
  for (const char* name : {"bcrypt.dll", "version.dll", "wintrust.dll"}) {
    const Library library(Trust(), name);
    EXPECT_NE(library.Module(), 0u) << name << ": " << ErrorText(Os());
  }
  EXPECT_EQ(Trust().LoadLibraryExA("lu-no-such-library.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), 0u);
  EXPECT_EQ(Os().GetLastError(), ERROR_MOD_NOT_FOUND);
  const Library bcrypt(Trust(), "bcrypt.dll");
  EXPECT_NE(bcrypt["BCryptVerifySignature"], 0u);
  EXPECT_EQ(bcrypt["LuNoSuchFunction"], 0u);
  EXPECT_EQ(Os().GetLastError(), ERROR_PROC_NOT_FOUND);
}

TEST_F(TrustCalls, VerifiesAnEcdsaP256SignatureOfADigestAndRefusesAnyOther) {
  const Library bcrypt(Trust(), "bcrypt.dll");
  ASSERT_NE(bcrypt.Module(), 0u);
  Handle algorithm = 0;
  ASSERT_EQ(Trust().BCryptOpenAlgorithmProvider(bcrypt["BCryptOpenAlgorithmProvider"], algorithm,
                                                u"ECDSA_P256", 0),
            STATUS_SUCCESS);
  const std::string blob = PublicBlob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC);
  Handle key = 0;
  ASSERT_EQ(Trust().BCryptImportKeyPair(bcrypt["BCryptImportKeyPair"], algorithm, u"ECCPUBLICBLOB",
                                        key, blob.data(), static_cast<Dword>(blob.size()), 0),
            STATUS_SUCCESS);
  const Proc verify = bcrypt["BCryptVerifySignature"];
  EXPECT_EQ(Trust().BCryptVerifySignature(verify, key, kDigest, sizeof kDigest, kSignature,
                                          sizeof kSignature, 0),
            STATUS_SUCCESS);
  unsigned char otherDigest[sizeof kDigest];
  std::memcpy(otherDigest, kDigest, sizeof kDigest);
  otherDigest[0] ^= 1;
  EXPECT_EQ(Trust().BCryptVerifySignature(verify, key, otherDigest, sizeof otherDigest, kSignature,
                                          sizeof kSignature, 0),
            STATUS_INVALID_SIGNATURE);
  unsigned char otherSignature[sizeof kSignature];
  std::memcpy(otherSignature, kSignature, sizeof kSignature);
  otherSignature[63] ^= 1;
  EXPECT_EQ(Trust().BCryptVerifySignature(verify, key, kDigest, sizeof kDigest, otherSignature,
                                          sizeof otherSignature, 0),
            STATUS_INVALID_SIGNATURE);
  EXPECT_EQ(Trust().BCryptDestroyKey(bcrypt["BCryptDestroyKey"], key), STATUS_SUCCESS);

  // A blob that is no P-256 public key is not imported.
  const std::string wrongMagic = PublicBlob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC + 1);
  Handle none = 0;
  EXPECT_NE(
      Trust().BCryptImportKeyPair(bcrypt["BCryptImportKeyPair"], algorithm, u"ECCPUBLICBLOB", none,
                                  wrongMagic.data(), static_cast<Dword>(wrongMagic.size()), 0),
      STATUS_SUCCESS);
  EXPECT_EQ(
      Trust().BCryptCloseAlgorithmProvider(bcrypt["BCryptCloseAlgorithmProvider"], algorithm, 0),
      STATUS_SUCCESS);
}

TEST_F(TrustCalls, GetFileVersionInfoSizeReportsAFileWithoutVersionOrWithoutFile) {
  const Library version(Trust(), "version.dll");
  ASSERT_NE(version.Module(), 0u);
  const std::string exe = PathIn("plain.exe");
  Env().WriteChildImage(exe, "<<sim:stay>>");
  EXPECT_EQ(Trust().GetFileVersionInfoSizeA(version["GetFileVersionInfoSizeA"], exe), 0u);
  const Dword code = Os().GetLastError();
  // Windows gives 1812 for an image without resources, 1813 for one whose
  // resources hold no version; the kit takes either for "no version".
  EXPECT_TRUE(code == ERROR_RESOURCE_TYPE_NOT_FOUND || code == ERROR_RESOURCE_DATA_NOT_FOUND)
      << code;
  EXPECT_EQ(Trust().GetFileVersionInfoSizeA(version["GetFileVersionInfoSizeA"], PathIn("none.exe")),
            0u);
  EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(TrustCalls, WinVerifyTrustReportsAnUnsignedExeAndItsStateDataCloses) {
  const Library wintrust(Trust(), "wintrust.dll");
  ASSERT_NE(wintrust.Module(), 0u);
  const std::string exe = PathIn("unsigned.exe");
  Env().WriteChildImage(exe, "<<sim:stay>>");
  WinTrustFileData data;
  data.FilePath = Wide(exe);
  data.UIChoice = WTD_UI_NONE;
  data.RevocationChecks = WTD_REVOKE_NONE;
  data.StateAction = WTD_STATEACTION_VERIFY;
  data.ProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
  const Proc verify = wintrust["WinVerifyTrust"];
  EXPECT_EQ(static_cast<Dword>(Trust().WinVerifyTrust(verify, data)), TRUST_E_NOSIGNATURE);
  EXPECT_NE(data.StateData, 0u);
  data.StateAction = WTD_STATEACTION_CLOSE;
  EXPECT_EQ(Trust().WinVerifyTrust(verify, data), 0);
}

TEST_F(TrustCalls, TheSystemClockIsUtcOfThisCentury) {
  FileTime now;
  Trust().GetSystemTimeAsFileTime(now);
  const std::uint64_t ticks = (std::uint64_t{now.High} << 32) | now.Low;
  // 2020-01-01 and 2100-01-01 as FILETIME counts.
  EXPECT_GT(ticks, 132223104000000000u);
  EXPECT_LT(ticks, 157469184000000000u);
}

// A DLL beside the program, where a planted one would be: only the system
// directory is searched, so it is not the one loaded. Without the flag
// Windows would load it, which the real build shows.
TEST_F(TrustCalls, LoadLibraryExASearchesOnlyTheSystemDirectoryWhenAskedTo) {
  EXPECT_EQ(Trust().LoadLibraryExA("lu_planted.dll", LOAD_LIBRARY_SEARCH_SYSTEM32), 0u);
  EXPECT_EQ(Os().GetLastError(), ERROR_MOD_NOT_FOUND);
  if (!IsWine())
    return;
  const Handle beside = Trust().LoadLibraryExA("lu_planted.dll", 0);
  EXPECT_NE(beside, 0u) << "no lu_planted.dll beside the test program";
  if (beside != 0)
    Trust().FreeLibrary(beside);
}

}  // namespace
}  // namespace lu::contract
