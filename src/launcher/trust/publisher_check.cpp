/*
 * Decides whether a new exe comes from a publisher the launcher accepts. WinVerifyTrust judges the
 * Authenticode signature through an already open handle; only when it answers 0 is the signer's
 * certificate read out of its state data. That certificate is cut down to its SubjectPublicKeyInfo
 * and hashed, and the digest is looked up among the pinned ones or, without pins, compared with
 * the digest of the running exe, obtained the same way. A refusal is thrown as ELauncher
 * (Untrusted).
 */
#include "trust/publisher_check.h"

#include <cstdio>

#include "ansi_text.h"
#include "launcher_context.h"
#include "launcher_failure.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/file_errors.h"
#include "trust/byte_digest.h"
#include "trust/der_reader.h"
#include "trust/system_library.h"

namespace lu::launcher {

namespace {

[[noreturn]] void Refuse(const std::string& message) {
  throw ELauncher(TFailureKind::Untrusted, message);
}

std::string HexCode(Dword code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// WinVerifyTrust's state data, closed by a second call on every path.
class TTrustState {
 public:
  // Holds `data` by reference, so the destructor sees the StateData that the verify call stores
  // after construction; `data` must therefore outlive this object.
  TTrustState(TrustPlatform& trust, Proc verify, WinTrustFileData& data)
      : trust_(trust), verify_(verify), data_(data) {}
  TTrustState(const TTrustState&) = delete;
  TTrustState& operator=(const TTrustState&) = delete;
  ~TTrustState() {
    if (data_.StateData == 0)
      return;
    // The close goes through the same structure with only the action changed, because StateData in
    // it tells WinVerifyTrust which state to release.
    data_.StateAction = win::WTD_STATEACTION_CLOSE;
    trust_.WinVerifyTrust(verify_, data_);
  }

 private:
  TrustPlatform& trust_;
  Proc verify_;
  WinTrustFileData& data_;
};

// Why a result other than 0 refuses an exe, to follow its name.
std::string ResultText(Dword result) {
  // The texts are fragments: the caller puts the name of the exe in front. Results without a text
  // of their own show their code, so they can still be looked up.
  switch (result) {
    case win::TRUST_E_NOSIGNATURE:
      return "没有 Authenticode 签名";
    case win::TRUST_E_BAD_DIGEST:
      return "的 Authenticode 签名已损坏：文件在签名后被改动";
    case win::CERT_E_UNTRUSTEDROOT:
      return "的签名证书链不通向受信任的根证书";
    case win::CERT_E_EXPIRED:
      return "的签名证书已过期";
    case win::CERT_E_REVOKED:
      return "的签名证书已被吊销";
    case win::TRUST_E_EXPLICIT_DISTRUST:
      return "的签名证书被明确标为不受信任";
    default:
      return "的 Authenticode 签名无效（WinVerifyTrust 结果 " + HexCode(result) + "）";
  }
}

}  // namespace

std::optional<std::string> SubjectPublicKeyInfoOf(std::string_view certificate) {
  TDerReader outer(certificate);
  const auto cert = outer.Next(kDerSequence);
  // Bytes after the outer SEQUENCE are refused, so the input must be exactly one certificate.
  if (!cert || !outer.AtEnd())
    return std::nullopt;
  TDerReader certFields(cert->Content);
  const auto tbs = certFields.Next(kDerSequence);
  if (!tbs)
    return std::nullopt;
  TDerReader fields(tbs->Content);
  // The result is ignored on purpose. In a version 1 certificate the serial number stands here,
  // and the INTEGER check below relies on the reader still being in front of it.
  fields.Next(kDerContext0);  // the version, absent in version 1
  // Serial number, signature algorithm, issuer, validity, subject.
  if (!fields.Next(kDerInteger) || !fields.Next(kDerSequence) || !fields.Next(kDerSequence) ||
      !fields.Next(kDerSequence) || !fields.Next(kDerSequence)) {
    return std::nullopt;
  }
  const auto spki = fields.Next(kDerSequence);
  if (!spki)
    return std::nullopt;
  // Whole keeps the tag and length along with the content. Pinned digests are taken over the
  // complete DER element, so hashing Content alone would match none of them.
  return std::string(spki->Whole);
}

TAuthenticode VerifyAuthenticode(Context& ctx, const std::string& path, Handle file,
                                 bool checkRevocation) {
  TrustPlatform& trust = TrustOf(ctx);
  const TSystemLibrary wintrust(ctx.Os, trust, "wintrust.dll");
  const Proc verify = wintrust.Function("WinVerifyTrust");
  WinTrustFileData data;
  data.FilePath = StrictUtf16FromAnsi(ctx, path);
  // Given the handle, WinVerifyTrust opens no file of its own, which it
  // would close only through the structure of its first call.
  data.File = file;
  data.UIChoice = win::WTD_UI_NONE;
  data.StateAction = win::WTD_STATEACTION_VERIFY;
  if (checkRevocation) {
    data.RevocationChecks = win::WTD_REVOKE_WHOLECHAIN;
    data.ProvFlags = win::WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  } else {
    // Nothing is fetched: no revocation lists, no certificates from URLs.
    data.RevocationChecks = win::WTD_REVOKE_NONE;
    data.ProvFlags = win::WTD_REVOCATION_CHECK_NONE | win::WTD_CACHE_ONLY_URL_RETRIEVAL;
  }
  TAuthenticode outcome;
  // Declared before the verify call so that each return closes the state, and after `data` and
  // `wintrust` so that it is destroyed while both still exist.
  const TTrustState state(trust, verify, data);
  outcome.Result = static_cast<Dword>(trust.WinVerifyTrust(verify, data));
  if (outcome.Result != 0)
    return outcome;
  // The provider data belongs to the open state, so the certificate has to be copied out before
  // this function returns. Signer 0 is the primary signer, not a countersigner, and certificate 0
  // of its chain is its own. A failed step leaves Signer empty although Result is 0, so callers
  // test both.
  const Handle provider = trust.WTHelperProvDataFromStateData(
      wintrust.Function("WTHelperProvDataFromStateData"), data.StateData);
  const Handle signer = provider == 0 ? 0
                                      : trust.WTHelperGetProvSignerFromChain(
                                            wintrust.Function("WTHelperGetProvSignerFromChain"),
                                            provider, 0, false, 0);
  std::string certificate;
  if (signer != 0 &&
      trust.WTHelperGetProvCertFromChain(wintrust.Function("WTHelperGetProvCertFromChain"), signer,
                                         0, certificate)) {
    outcome.Signer = std::move(certificate);
  }
  return outcome;
}

std::string SignerKeyDigest(Context& ctx, const std::string& certificate) {
  const std::optional<std::string> spki = SubjectPublicKeyInfoOf(certificate);
  if (!spki)
    Refuse("签名者的证书无法解析");
  return Sha256OfBytes(ctx, *spki);
}

void CheckSamePublisher(Context& ctx, const std::string& newExe, Handle newExeFile,
                        const std::string& runningExe,
                        const std::vector<std::string>& pinnedSigners, bool checkRevocation) {
  // Pins replace the running exe as the reference: when there are any, the running exe is neither
  // opened nor verified.
  std::vector<std::string> accepted = pinnedSigners;
  if (accepted.empty()) {
    Platform& os = ctx.Os;
    const Handle handle = os.CreateFileA(runningExe, win::GENERIC_READ, win::FILE_SHARE_READ,
                                         win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
    if (handle == kInvalidHandle)
      RaiseCannotOpen(os, runningExe, os.GetLastError());
    const ScopedObject running = ScopedFile(os, handle);
    const TAuthenticode own = VerifyAuthenticode(ctx, runningExe, running.Get(), checkRevocation);
    if (own.Result != 0 || !own.Signer)
      Refuse("正在运行的启动器 " + runningExe + " " +
             (own.Result != 0 ? ResultText(own.Result) : "的签名者证书无法读取") +
             "，无法要求新版本与它同一签名者");
    accepted.push_back(SignerKeyDigest(ctx, *own.Signer));
  }
  const TAuthenticode found = VerifyAuthenticode(ctx, newExe, newExeFile, checkRevocation);
  if (found.Result != 0)
    Refuse("新版本 EXE " + ResultText(found.Result));
  if (!found.Signer)
    Refuse("新版本 EXE 的签名者证书无法读取");
  const std::string digest = SignerKeyDigest(ctx, *found.Signer);
  for (const std::string& signer : accepted) {
    if (signer == digest)
      return;
  }
  // The message is chosen by `pinnedSigners`, not `accepted`, which by now also holds the running
  // exe's digest when no pins were given.
  Refuse(pinnedSigners.empty() ? "新版本 EXE 的签名者与正在运行的启动器的不同"
                               : "新版本 EXE 的签名者不在启动器固定的签名者之列");
}

}  // namespace lu::launcher
