#include "launcher/trust/release_trust.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "launcher/jobs/job_preparation.h"
#include "launcher/launcher_context.h"
#include "launcher/launcher_failure.h"
#include "launcher/trust/release_manifest.h"
#include "platform/win_constants.h"
#include "testlib/failure_of.h"
#include "testlib/pe_image.h"
#include "testlib/sim/job_fixture.h"
#include "testlib/sim/launcher_fixture.h"
#include "testlib/sim/signing_key.h"

namespace lu::launcher {
namespace {

using testlib::Caught;
using testlib::LauncherFixture;
using testlib::TestRelease;
using testlib::TestSigningKey;

std::string VersionedImage(const std::string& what, const std::string& version) {
  return testlib::PayloadImage("<<sim:stay>> " + what + " <<sim:version " + version + ">>");
}

// The launcher's machine with a running launcher 1.0.0.0, a downloaded 2.0.0.0
// and the publisher's release of it, signed with the publisher's key.
class TrustMachine : public LauncherFixture {
 public:
  TrustMachine() {
    OldImage = VersionedImage("old build", "1.0.0.0");
    NewImage = VersionedImage("new build", "2.0.0.0");
    Sim.AddFile(Target, OldImage);
    Sim.AddFile(NewExe, NewImage);
    Published.Size = std::to_string(NewImage.size());
    Published.Sha256 = testlib::Sha256Hex(NewImage);
  }

  const std::string Manifest = "C:\\Downloads\\release.txt";
  const std::string Signature = "C:\\Downloads\\release.sig";
  TestSigningKey Publisher;
  TestRelease Published;

  // Writes the manifest and its signature by `signer` (the publisher's key
  // unless given).
  void Publish(const TestSigningKey* signer = nullptr) {
    const std::string text = Published.Text();
    Sim.AddFile(Manifest, text);
    Sim.AddFile(Signature, (signer ? *signer : Publisher).Sign(text));
  }

  TTrustOptions ManifestOptions() const {
    TTrustOptions options;
    options.ManifestPath = Manifest;
    options.SignaturePath = Signature;
    options.PublicKey = Publisher.PublicPem();
    options.Product = "GameLauncher";
    return options;
  }

  // PrepareJob with `options`: its refusal, or kNoFailure.
  std::string PrepareWith(const TTrustOptions& options, bool firstInstall = false) {
    TJobRequest request = Request();
    request.Trust = options;
    request.FirstInstall = firstInstall;
    return testlib::FailureOf([&] { PrepareJob(Ctx, request); });
  }

  // VerifyRelease on the download, as LuVerifyRelease and verify run it.
  void Verify(const TTrustOptions& options) { VerifyRelease(Ctx, options, NewExe, Target, false); }
};

void ExpectStartsWith(const std::string& text, const std::string& beginning) {
  EXPECT_EQ(text.rfind(beginning, 0), 0u)
      << "expected a text that begins with " << beginning << "\nfound " << text;
}

// A refusal leaves nothing beside the launcher and nothing open.
void ExpectUntouched(const TrustMachine& machine) {
  EXPECT_EQ(machine.GameDirNames(), std::vector<std::string>{"launcher.exe"});
  EXPECT_EQ(machine.Sim.FileContent(machine.Target), machine.OldImage);
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

TEST(ReleaseManifest, ASignedReleaseIsPreparedAndEverySystemDllComesFromTheSystemDirectory) {
  TrustMachine machine;
  machine.Publish();
  EXPECT_EQ(machine.PrepareWith(machine.ManifestOptions()), testlib::kNoFailure);
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u) << machine.Sim.OpenHandleDescriptions().front();
  std::vector<std::string> loaded;
  for (const sim::CallRecord& call : machine.Sim.CallLog()) {
    if (call.Operation != sim::Op::LoadLibraryExA)
      continue;
    loaded.push_back(call.Argument);
    EXPECT_EQ(call.LoadFlags, win::LOAD_LIBRARY_SEARCH_SYSTEM32) << call.Argument;
  }
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), "bcrypt.dll"), loaded.end());
  EXPECT_NE(std::find(loaded.begin(), loaded.end(), "version.dll"), loaded.end());
}

TEST(ReleaseManifest, TakesTheKeyAsDerAndAManifestWithCrLfLines) {
  TrustMachine machine;
  std::string text = machine.Published.Text();
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
    text.insert(at, "\r");
  machine.Sim.AddFile(machine.Manifest, text);
  machine.Sim.AddFile(machine.Signature, machine.Publisher.Sign(text));
  TTrustOptions options = machine.ManifestOptions();
  options.PublicKey = machine.Publisher.PublicDer();
  EXPECT_EQ(machine.PrepareWith(options), testlib::kNoFailure);
}

struct AttackCase {
  const char* Name;
  // Changes the release, the download or the options before the kit checks.
  std::function<void(TrustMachine&, TTrustOptions&)> Attack;
  std::string Message;  // the refusal's beginning
};

class Attack : public ::testing::TestWithParam<AttackCase> {};

TEST_P(Attack, IsRefusedNamingTheCheckBeforeAnythingIsTouched) {
  TrustMachine machine;
  TTrustOptions options = machine.ManifestOptions();
  machine.Publish();
  GetParam().Attack(machine, options);
  const std::string refusal = machine.PrepareWith(options);
  ExpectStartsWith(refusal, GetParam().Message);
  ExpectUntouched(machine);
  // The same verdict without preparing anything.
  const auto failure = Caught<ELauncher>([&] { machine.Verify(options); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->Message(), refusal);
}

const TestSigningKey& OtherKey() {
  static const TestSigningKey key;
  return key;
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, Attack,
    ::testing::Values(
        AttackCase{"ArbitraryPackageOfTheSameSize",
                   [](TrustMachine& m, TTrustOptions&) {
                     std::string evil = m.NewImage;
                     evil[evil.size() - 30] ^= 0x01;
                     m.Sim.AddFile(m.NewExe, evil);
                   },
                   "新版本 EXE 的 SHA-256 与发布清单不符"},
        AttackCase{"ArbitraryPackageWithAManifestSignedByAnotherKey",
                   [](TrustMachine& m, TTrustOptions&) { m.Publish(&OtherKey()); },
                   "发布清单的签名无效"},
        AttackCase{"ManifestChangedAfterSigning",
                   [](TrustMachine& m, TTrustOptions&) {
                     const std::string signature = *m.Sim.FileContent(m.Signature);
                     m.Published.Expires = "2099-01-01T00:00:00Z";
                     m.Publish();
                     m.Sim.AddFile(m.Signature, signature);
                   },
                   "发布清单的签名无效"},
        AttackCase{"SignatureNotDer",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.Sim.AddFile(m.Signature, m.Sim.FileContent(m.Signature)->substr(1));
                   },
                   "发布清单的签名格式无效"},
        AttackCase{"RollbackToAnOlderSignedRelease",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.NewImage = VersionedImage("older build", "0.9.0.0");
                     m.Sim.AddFile(m.NewExe, m.NewImage);
                     m.Published.Version = "0.9.0.0";
                     m.Published.Size = std::to_string(m.NewImage.size());
                     m.Published.Sha256 = testlib::Sha256Hex(m.NewImage);
                     m.Publish();
                   },
                   "发布清单的版本 0.9.0.0 不高于正在运行的启动器的版本 1.0.0.0，拒绝降级"},
        AttackCase{"ReinstallOfTheRunningVersion",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.NewImage = m.OldImage;
                     m.Sim.AddFile(m.NewExe, m.NewImage);
                     m.Published.Version = "1.0";
                     m.Published.Size = std::to_string(m.NewImage.size());
                     m.Published.Sha256 = testlib::Sha256Hex(m.NewImage);
                     m.Publish();
                   },
                   "发布清单的版本 1.0.0.0 不高于正在运行的启动器的版本 1.0.0.0"},
        AttackCase{"FreezeOnAStaleRelease",
                   [](TrustMachine& m, TTrustOptions&) {
                     // The machine's clock stands at 2026-12-20 01:05:07 UTC.
                     m.Published.Expires = "2026-12-20T01:05:07Z";
                     m.Publish();
                   },
                   "发布清单已于 2026-12-20T01:05:07Z 过期"},
        AttackCase{"MixAndMatchOfAnotherReleasesExe",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.Sim.AddFile(m.NewExe, VersionedImage("new build, other release", "2.0.0.0"));
                   },
                   "新版本 EXE 的大小与发布清单不符"},
        AttackCase{"ReleaseOfAnotherProduct",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.Published.Product = "OtherGame";
                     m.Publish();
                   },
                   "发布清单的产品名与启动器的不符：清单为“OtherGame”，启动器为“GameLauncher”"},
        AttackCase{"ExeVersionOtherThanTheManifests",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.Published.Version = "2.0.0.1";
                     m.Publish();
                   },
                   "新版本 EXE 的版本资源 2.0.0.0 与发布清单的版本 2.0.0.1 不符"},
        AttackCase{"ExeWithoutVersionResource",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.NewImage = testlib::PayloadImage("<<sim:stay>> unversioned");
                     m.Sim.AddFile(m.NewExe, m.NewImage);
                     m.Published.Size = std::to_string(m.NewImage.size());
                     m.Published.Sha256 = testlib::Sha256Hex(m.NewImage);
                     m.Publish();
                   },
                   "新版本 EXE 没有版本资源"},
        AttackCase{"ManifestTooLargeToBeOne",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.Sim.AddFile(m.Manifest, std::string(kMaxManifestSize + 1, 'a'));
                   },
                   "发布清单过大"},
        AttackCase{"SignatureWithAnROutOfRange",
                   [](TrustMachine& m, TTrustOptions&) {
                     // r is the group's order itself, s is 1: the verifier
                     // refuses it as a parameter, not as a signature.
                     std::string der = "\x30\x26\x02\x21";
                     der += std::string("\x00\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 13);
                     der += std::string(4, '\xFF');
                     der += "\xBC\xE6\xFA\xAD\xA7\x17\x9E\x84\xF3\xB9\xCA\xC2\xFC\x63\x25\x51";
                     der += std::string("\x02\x01\x01", 3);
                     m.Sim.AddFile(m.Signature, der);
                   },
                   "发布清单的签名无效"},
        AttackCase{"IssuedAheadOfTheClock",
                   [](TrustMachine& m, TTrustOptions&) {
                     // Ten minutes after the machine's clock.
                     m.Published.Issued = "2026-12-20T01:15:07Z";
                     m.Publish();
                   },
                   "发布清单的签发时间 2026-12-20T01:15:07Z 晚于本机时钟"},
        AttackCase{
            "LifetimeAboveTheDefault",
            [](TrustMachine& m, TTrustOptions&) {
              m.Published.Expires = "9999-12-31T23:59:59Z";
              m.Publish();
            },
            "发布清单的有效期（2026-12-19T00:00:00Z 至 9999-12-31T23:59:59Z）超过 90 天的上限"},
        AttackCase{
            "LifetimeAboveTheCallersLimit",
            [](TrustMachine& m, TTrustOptions& o) {
              o.MaxLifetimeDays = 7;
              m.Published.Expires = "2026-12-27T00:00:01Z";
              m.Publish();
            },
            "发布清单的有效期（2026-12-19T00:00:00Z 至 2026-12-27T00:00:01Z）超过 7 天的上限"},
        AttackCase{"ManifestOfTheFormerFormat",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.Published.Format = "login-update-release-1";
                     m.Publish();
                   },
                   "发布清单无法识别：格式不是 login-update-release-2：login-update-release-1"
                   "（请用当前的 publisher/sign-release.sh 重新签名这一版本）"},
        AttackCase{"ManifestWithoutIssueTime",
                   [](TrustMachine& m, TTrustOptions&) {
                     std::string text = m.Published.Text();
                     text.erase(text.find("issued="), std::string("issued=").size() + 21);
                     m.Sim.AddFile(m.Manifest, text);
                     m.Sim.AddFile(m.Signature, m.Publisher.Sign(text));
                   },
                   "发布清单无法识别：缺少键：issued（请用当前的 publisher/sign-release.sh "
                   "重新签名这一版本）"},
        AttackCase{"ProductWithAControlByte",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.Published.Product = std::string("GameLauncher\0\x1B", 14);
                     m.Publish();
                   },
                   "发布清单的产品名与启动器的不符：清单为“GameLauncher\\x00\\x1B”，启动器为"
                   "“GameLauncher”"},
        AttackCase{"ProductThatExtendsTheLaunchers",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.Published.Product = "GameLauncherTools";
                     m.Publish();
                   },
                   "发布清单的产品名与启动器的不符：清单为“GameLauncherTools”"},
        AttackCase{"ProductThatIsAPrefixOfTheLaunchers",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.Published.Product = "Game";
                     m.Publish();
                   },
                   "发布清单的产品名与启动器的不符：清单为“Game”"},
        AttackCase{"UnknownKeyInTheManifest",
                   [](TrustMachine& m, TTrustOptions&) {
                     m.Published.Expires += "\nchannel=beta";
                     m.Publish();
                   },
                   "发布清单无法识别：未知的键：channel"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ReleaseManifest, AllowsAnOlderReleaseOnlyWhenTheCallerSaysSo) {
  TrustMachine machine;
  machine.NewImage = VersionedImage("older build", "0.9.0.0");
  machine.Sim.AddFile(machine.NewExe, machine.NewImage);
  machine.Published.Version = "0.9.0.0";
  machine.Published.Size = std::to_string(machine.NewImage.size());
  machine.Published.Sha256 = testlib::Sha256Hex(machine.NewImage);
  machine.Publish();
  TTrustOptions options = machine.ManifestOptions();
  options.AllowDowngrade = true;
  EXPECT_EQ(machine.PrepareWith(options), testlib::kNoFailure);
}

// What the table of option combinations (trust_options_table_test) leaves
// out: options each usable alone that a check cannot use, and files that
// cannot be read, refused as arguments before anything is prepared.
TEST(ReleaseManifest, RefusesOptionsItCannotUseAsArgumentsBeforePreparingAnything) {
  std::string offCurve = TestSigningKey().PublicDer();
  std::fill(offCurve.end() - 64, offCurve.end(), '\x01');
  struct Case {
    const char* Name;
    std::function<void(TTrustOptions&)> Change;
    std::string Message;
    bool FirstInstall = false;
  };
  const std::vector<Case> cases = {
      {"KeyNotPem", [](TTrustOptions& o) { o.PublicKey = "-----BEGIN PUBLIC KEY-----\nAAAA\n"; },
       "参数无效：发布者公钥不是 P-256 公钥"},
      {"KeyOffTheCurve", [&](TTrustOptions& o) { o.PublicKey = offCurve; },
       "参数无效：发布者公钥不是 P-256 公钥"},
      {"PinOfAnotherSize",
       [](TTrustOptions& o) {
         o.SamePublisher = true;
         o.PinnedSigners = {std::string(31, 'x')};
       },
       "参数无效：固定的签名者摘要应为 32 字节的 SHA-256"},
      {"LifetimeBeyondTheLimit", [](TTrustOptions& o) { o.MaxLifetimeDays = 3651; },
       "参数无效：max_manifest_lifetime_days（--max-lifetime） 须在 1 到 3650 天之间"},
      {"EmptyProduct", [](TTrustOptions& o) { o.Product = ""; },
       "参数无效：product_name（--product） 为空"},
      {"ManifestFileMissing", [](TTrustOptions& o) { o.ManifestPath = "C:\\Downloads\\none.txt"; },
       "参数无效：manifest（--manifest） 无法打开：C:\\Downloads\\none.txt（错误 2"},
      {"SignatureFileMissing",
       [](TTrustOptions& o) { o.SignaturePath = "C:\\Nowhere\\release.sig"; },
       "参数无效：manifest_signature（--signature） 无法打开：C:\\Nowhere\\release.sig（错误 3"},
      {"FirstInstallWithTheSamePublisherButNoPins",
       [](TTrustOptions& o) {
         o = {};
         o.SamePublisher = true;
       },
       "参数无效：首次安装时没有正在运行的启动器可比较签名者：LU_TRUST_SAME_PUBLISHER"
       "（--same-publisher） 须与 pinned_signers（--pin） 一起给出",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TrustMachine machine;
    machine.Publish();
    if (c.FirstInstall)
      machine.Sim.RemovePath(machine.Target);
    TTrustOptions options = machine.ManifestOptions();
    c.Change(options);
    const std::size_t calls = machine.Sim.CallLog().size();
    const auto failure = Caught<ELauncher>([&] {
      TJobRequest request = machine.Request();
      request.Trust = options;
      request.FirstInstall = c.FirstInstall;
      PrepareJob(machine.Ctx, request);
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Kind(), TFailureKind::Argument);
    ExpectStartsWith(failure->Message(), c.Message);
    // Nothing of the job was begun: no directory was made.
    for (std::size_t i = calls; i < machine.Sim.CallLog().size(); ++i)
      EXPECT_NE(machine.Sim.CallLog()[i].Operation, sim::Op::CreateDirectoryA);
    EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
  }
}

struct VersionCase {
  const char* Name;
  std::optional<std::string> Running;  // none: no launcher installed yet
  std::optional<std::string> New;      // none: no version resource
  std::string Refusal;                 // empty: accepted
};

class NewerVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(NewerVersion, DecidesByTheVersionResourcesAlone) {
  const VersionCase& c = GetParam();
  TrustMachine machine;
  if (c.Running)
    machine.Sim.AddFile(machine.Target, machine.OldImage = VersionedImage("old", *c.Running));
  else
    machine.Sim.RemovePath(machine.Target);
  machine.Sim.AddFile(machine.NewExe, c.New ? VersionedImage("new", *c.New)
                                            : testlib::PayloadImage("<<sim:stay>> unversioned"));
  TTrustOptions options;
  options.RequireNewerVersion = true;
  const std::string refusal = machine.PrepareWith(options, !c.Running);
  if (c.Refusal.empty()) {
    EXPECT_EQ(refusal, testlib::kNoFailure);
    return;
  }
  ExpectStartsWith(refusal, c.Refusal);
  if (c.Running)
    ExpectUntouched(machine);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, NewerVersion,
    ::testing::Values(
        VersionCase{"Newer", "1.0.0.0", "1.0.0.1", ""},
        VersionCase{"NewerInTheFirstPart", "1.65535.65535.65535", "2.0.0.0", ""},
        VersionCase{"Equal", "1.2.3.4", "1.2.3.4",
                    "新版本 EXE 的版本 1.2.3.4 不高于正在运行的启动器的版本 1.2.3.4"},
        VersionCase{"Older", "1.10.0.0", "1.9.0.0",
                    "新版本 EXE 的版本 1.9.0.0 不高于正在运行的启动器的版本 1.10.0.0"},
        VersionCase{"NewWithoutVersion", "1.0.0.0", std::nullopt, "新版本 EXE 没有版本资源"},
        VersionCase{"RunningWithoutVersion", std::nullopt, "1.0.0.0", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(NewerVersion, RefusesWhenTheRunningLauncherHasNoVersionToCompare) {
  TrustMachine machine;
  machine.Sim.AddFile(machine.Target, machine.OldImage = testlib::PayloadImage("<<sim:stay>>"));
  TTrustOptions options;
  options.RequireNewerVersion = true;
  EXPECT_EQ(machine.PrepareWith(options),
            "正在运行的启动器没有版本资源，无法比较版本：C:\\Game\\launcher.exe");
  ExpectUntouched(machine);
}

// Authenticode on the simulation: the publisher's key signs the running
// launcher, and a case decides who signs the download, if anyone.
struct PublisherCase {
  const char* Name;
  std::function<void(TrustMachine&, TTrustOptions&)> Arrange;
  std::string Refusal;  // the beginning; empty: accepted
};

class SamePublisher : public ::testing::TestWithParam<PublisherCase> {};

const TestSigningKey& PublisherKey() {
  static const TestSigningKey key;
  return key;
}

void SignNewExe(TrustMachine& m, const std::string& certificate, Dword result = 0) {
  m.Sim.AddFile(m.NewExe, m.Sim.SignImage(m.NewImage, certificate, result));
}

TEST_P(SamePublisher, AcceptsOnlyTheSignerTheLauncherAccepts) {
  TrustMachine machine;
  machine.OldImage = machine.Sim.SignImage(machine.OldImage, PublisherKey().Certificate("Game Co"));
  machine.Sim.AddFile(machine.Target, machine.OldImage);
  TTrustOptions options;
  options.SamePublisher = true;
  GetParam().Arrange(machine, options);
  const std::string refusal = machine.PrepareWith(options);
  const std::string& expected = GetParam().Refusal;
  if (expected.empty()) {
    EXPECT_EQ(refusal, testlib::kNoFailure);
    EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u) << machine.Sim.OpenHandleDescriptions().front();
    return;
  }
  ExpectStartsWith(refusal, expected);
  ExpectUntouched(machine);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, SamePublisher,
    ::testing::Values(
        PublisherCase{"SignedByTheSameCertificate",
                      [](TrustMachine& m, TTrustOptions&) {
                        SignNewExe(m, PublisherKey().Certificate("Game Co"));
                      },
                      ""},
        PublisherCase{"SignedByARenewedCertificateOfTheSameKey",
                      [](TrustMachine& m, TTrustOptions&) {
                        SignNewExe(m, PublisherKey().Certificate("Game Co Ltd", 2));
                      },
                      ""},
        PublisherCase{"Unsigned", [](TrustMachine&, TTrustOptions&) {},
                      "新版本 EXE 没有 Authenticode 签名"},
        PublisherCase{"SignatureBrokenByAChangedByte",
                      [](TrustMachine& m, TTrustOptions&) {
                        std::string image =
                            m.Sim.SignImage(m.NewImage, PublisherKey().Certificate("Game Co"));
                        image[image.size() / 2] ^= 0x20;
                        m.Sim.AddFile(m.NewExe, image);
                      },
                      "新版本 EXE 的 Authenticode 签名已损坏"},
        PublisherCase{"SignedByAnotherPublisherOfTheSameName",
                      [](TrustMachine& m, TTrustOptions&) {
                        SignNewExe(m, OtherKey().Certificate("Game Co"));
                      },
                      "新版本 EXE 的签名者与正在运行的启动器的不同"},
        PublisherCase{"ChainToAnUntrustedRoot",
                      [](TrustMachine& m, TTrustOptions&) {
                        SignNewExe(m, PublisherKey().Certificate("Game Co"),
                                   win::CERT_E_UNTRUSTEDROOT);
                      },
                      "新版本 EXE 的签名证书链不通向受信任的根证书"},
        PublisherCase{"RunningLauncherUnsigned",
                      [](TrustMachine& m, TTrustOptions&) {
                        m.Sim.AddFile(m.Target, m.OldImage = VersionedImage("old", "1.0.0.0"));
                        SignNewExe(m, PublisherKey().Certificate("Game Co"));
                      },
                      "正在运行的启动器 C:\\Game\\launcher.exe 没有 Authenticode 签名，"
                      "无法要求新版本与它同一签名者"},
        PublisherCase{
            "PinnedSignerWhileTheRunningLauncherIsUnsigned",
            [](TrustMachine& m, TTrustOptions& o) {
              m.Sim.AddFile(m.Target, m.OldImage = VersionedImage("old", "1.0.0.0"));
              SignNewExe(m, OtherKey().Certificate("Next Co"));
              o.PinnedSigners = {PublisherKey().PublicKeyDigest(), OtherKey().PublicKeyDigest()};
            },
            ""},
        PublisherCase{"AnOlderBuildSignedByTheSameKey",
                      [](TrustMachine& m, TTrustOptions&) {
                        m.NewImage = VersionedImage("older build", "0.9.0.0");
                        SignNewExe(m, PublisherKey().Certificate("Game Co"));
                      },
                      "新版本 EXE 的版本 0.9.0.0 不高于正在运行的启动器的版本 1.0.0.0"},
        PublisherCase{"AnOlderBuildSignedByTheSameKeyWhenADowngradeIsAllowed",
                      [](TrustMachine& m, TTrustOptions& o) {
                        m.NewImage = VersionedImage("older build", "0.9.0.0");
                        SignNewExe(m, PublisherKey().Certificate("Game Co"));
                        o.AllowDowngrade = true;
                      },
                      ""},
        PublisherCase{
            "SecondPinHonoured",
            [](TrustMachine& m, TTrustOptions& o) {
              SignNewExe(m, OtherKey().Certificate("Next Co"));
              o.PinnedSigners = {PublisherKey().PublicKeyDigest(), OtherKey().PublicKeyDigest()};
            },
            ""},
        PublisherCase{"SignerNotPinned",
                      [](TrustMachine& m, TTrustOptions& o) {
                        SignNewExe(m, PublisherKey().Certificate("Game Co"));
                        o.PinnedSigners = {OtherKey().PublicKeyDigest()};
                      },
                      "新版本 EXE 的签名者不在启动器固定的签名者之列"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SamePublisher, FetchesNothingFromTheNetworkUnlessRevocationIsAskedFor) {
  for (const bool revocation : {false, true}) {
    TrustMachine machine;
    const std::string certificate = PublisherKey().Certificate("Game Co");
    machine.Sim.AddFile(machine.Target, machine.Sim.SignImage(machine.OldImage, certificate));
    SignNewExe(machine, certificate);
    TTrustOptions options;
    options.SamePublisher = true;
    options.CheckRevocation = revocation;
    ASSERT_EQ(machine.PrepareWith(options), testlib::kNoFailure);
    int verifications = 0;
    for (const sim::CallRecord& call : machine.Sim.CallLog()) {
      if (call.Operation != sim::Op::WinVerifyTrust)
        continue;
      ++verifications;
      if (revocation) {
        EXPECT_EQ(call.RevocationChecks, win::WTD_REVOKE_WHOLECHAIN);
        EXPECT_EQ(call.ProvFlags & win::WTD_CACHE_ONLY_URL_RETRIEVAL, 0u);
      } else {
        EXPECT_EQ(call.RevocationChecks, win::WTD_REVOKE_NONE);
        EXPECT_NE(call.ProvFlags & win::WTD_CACHE_ONLY_URL_RETRIEVAL, 0u);
      }
    }
    // The running launcher's and the new exe's signatures, each verified
    // and closed.
    EXPECT_EQ(verifications, 4) << revocation;
  }
}

// The helper installs the job's copy, proved by its digest; a download
// swapped after the copy was made must not be the file that was checked.
TEST(ReleaseChecks, LookAtTheJobsOwnCopyOfTheNewExe) {
  TrustMachine machine;
  const std::string certificate = PublisherKey().Certificate("Game Co");
  machine.Sim.AddFile(machine.Target, machine.Sim.SignImage(machine.OldImage, certificate));
  machine.NewImage = machine.Sim.SignImage(machine.NewImage, certificate);
  machine.Sim.AddFile(machine.NewExe, machine.NewImage);
  machine.Published.Size = std::to_string(machine.NewImage.size());
  machine.Published.Sha256 = testlib::Sha256Hex(machine.NewImage);
  machine.Publish();
  TTrustOptions options = machine.ManifestOptions();
  options.RequireNewerVersion = true;
  options.SamePublisher = true;
  TJobRequest request = machine.Request();
  request.Trust = options;
  const TPreparedJob prepared = PrepareJob(machine.Ctx, request);
  const std::string copy = prepared.Job.JobDir + "\\payload.exe";
  std::set<std::string> looked;
  for (const sim::CallRecord& call : machine.Sim.CallLog()) {
    if (call.Operation == sim::Op::GetFileVersionInfoSizeA ||
        call.Operation == sim::Op::WinVerifyTrust) {
      looked.insert(call.Argument);
    }
  }
  EXPECT_EQ(looked, (std::set<std::string>{copy, machine.Target}));
}

TEST(ReleaseChecks, RunTogetherAndTheFirstFailedOneIsNamed) {
  TrustMachine machine;
  machine.Publish();
  TTrustOptions options = machine.ManifestOptions();
  options.RequireNewerVersion = true;
  options.SamePublisher = true;
  machine.OldImage = machine.Sim.SignImage(machine.OldImage, PublisherKey().Certificate("Game Co"));
  machine.Sim.AddFile(machine.Target, machine.OldImage);
  // Manifest and version pass; the download is unsigned.
  EXPECT_EQ(machine.PrepareWith(options), "新版本 EXE 没有 Authenticode 签名");
  ExpectUntouched(machine);
}

TEST(ReleaseChecks, AContextWithoutTheTrustSeamIsRefusedAsTheKitsOwnFaultForEveryCheck) {
  TrustMachine machine;
  machine.Publish();
  TTrustOptions newer;
  newer.RequireNewerVersion = true;
  TTrustOptions publisher;
  publisher.SamePublisher = true;
  for (const TTrustOptions& options : {machine.ManifestOptions(), newer, publisher}) {
    Context withoutTrust = MakeContext(machine.Sim);
    const auto failure = Caught<ELauncher>(
        [&] { VerifyRelease(withoutTrust, options, machine.NewExe, machine.Target, false); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Kind(), TFailureKind::System);
    EXPECT_EQ(failure->Message(), kNoTrustPlatform);
    ExpectUntouched(machine);
  }
}

// A verification without a job needs the target the caller names, unless
// it says that there is none yet: a mistyped path is no first install.
TEST(VerifyRelease, NeedsTheTargetUnlessAFirstInstallIsSaid) {
  TTrustOptions newer;
  newer.RequireNewerVersion = true;
  struct Case {
    const char* Name;
    bool TargetExists;
    bool FirstInstall;
    Dword AttributesError;  // GetFileAttributesA of the target fails so
    std::optional<TFailureKind> Kind;
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"Present", true, false, 0, std::nullopt, ""},
      {"AbsentForAFirstInstall", false, true, 0, std::nullopt, ""},
      {"Absent", false, false, 0, TFailureKind::Argument,
       "参数无效：目标 EXE 不存在：C:\\Game\\launcher.exe（首次安装须指明 first_install"
       "（--first-install））"},
      {"PresentForAFirstInstall", true, true, 0, TFailureKind::Argument,
       "参数无效：指明了首次安装，但目标 EXE 已存在：C:\\Game\\launcher.exe"},
      {"NotToBeLookedAt", true, false, win::ERROR_ACCESS_DENIED, TFailureKind::System,
       "读取文件属性：C:\\Game\\launcher.exe（错误 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TrustMachine machine;
    if (!c.TargetExists)
      machine.Sim.RemovePath(machine.Target);
    if (c.AttributesError != 0)
      machine.Sim.FailCall(sim::Op::GetFileAttributesA, 1, c.AttributesError);
    const auto failure = Caught<ELauncher>(
        [&] { VerifyRelease(machine.Ctx, newer, machine.NewExe, machine.Target, c.FirstInstall); });
    if (!c.Kind) {
      EXPECT_FALSE(failure) << failure->Message();
      continue;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Kind(), *c.Kind);
    ExpectStartsWith(failure->Message(), c.Message);
  }
}

// The simulation's trust calls, each of which first tries to open the new
// exe for writing, as another program could while the checks look at it.
class WriterDuringTheChecks final : public TrustPlatform {
 public:
  WriterDuringTheChecks(sim::SimWindows& sim, std::string path)
      : sim_(sim), path_(std::move(path)) {}
  // The error each attempt met; 0 for one that could write.
  std::vector<Dword> Attempts;

  Handle LoadLibraryExA(const std::string& name, Dword flags) override {
    return sim_.LoadLibraryExA(name, flags);
  }
  Proc GetProcAddress(Handle module, const std::string& name) override {
    return sim_.GetProcAddress(module, name);
  }
  bool FreeLibrary(Handle module) override { return sim_.FreeLibrary(module); }
  void GetSystemTimeAsFileTime(FileTime& time) override { sim_.GetSystemTimeAsFileTime(time); }
  NtStatus BCryptOpenAlgorithmProvider(Proc f, Handle& algorithm, const std::u16string& id,
                                       Dword flags) override {
    return sim_.BCryptOpenAlgorithmProvider(f, algorithm, id, flags);
  }
  NtStatus BCryptImportKeyPair(Proc f, Handle algorithm, const std::u16string& type, Handle& key,
                               const void* input, Dword size, Dword flags) override {
    return sim_.BCryptImportKeyPair(f, algorithm, type, key, input, size, flags);
  }
  NtStatus BCryptVerifySignature(Proc f, Handle key, const void* hash, Dword hashSize,
                                 const void* signature, Dword size, Dword flags) override {
    Try();
    return sim_.BCryptVerifySignature(f, key, hash, hashSize, signature, size, flags);
  }
  NtStatus BCryptDestroyKey(Proc f, Handle key) override { return sim_.BCryptDestroyKey(f, key); }
  NtStatus BCryptCloseAlgorithmProvider(Proc f, Handle algorithm, Dword flags) override {
    return sim_.BCryptCloseAlgorithmProvider(f, algorithm, flags);
  }
  Dword GetFileVersionInfoSizeA(Proc f, const std::string& name) override {
    Try();
    return sim_.GetFileVersionInfoSizeA(f, name);
  }
  bool GetFileVersionInfoA(Proc f, const std::string& name, Dword length, void* data) override {
    return sim_.GetFileVersionInfoA(f, name, length, data);
  }
  bool VerQueryValueA(Proc f, const void* block, const std::string& sub, const void*& buffer,
                      unsigned& length) override {
    return sim_.VerQueryValueA(f, block, sub, buffer, length);
  }
  std::int32_t WinVerifyTrust(Proc f, WinTrustFileData& data) override {
    Try();
    return sim_.WinVerifyTrust(f, data);
  }
  Handle WTHelperProvDataFromStateData(Proc f, Handle state) override {
    return sim_.WTHelperProvDataFromStateData(f, state);
  }
  Handle WTHelperGetProvSignerFromChain(Proc f, Handle data, Dword index, bool counter,
                                        Dword counterIndex) override {
    return sim_.WTHelperGetProvSignerFromChain(f, data, index, counter, counterIndex);
  }
  bool WTHelperGetProvCertFromChain(Proc f, Handle signer, Dword index,
                                    std::string& certificate) override {
    return sim_.WTHelperGetProvCertFromChain(f, signer, index, certificate);
  }

 private:
  void Try() {
    const Handle file =
        sim_.CreateFileA(path_, win::GENERIC_WRITE,
                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                         win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
    Attempts.push_back(file == kInvalidHandle ? sim_.GetLastError() : 0);
    if (file != kInvalidHandle)
      sim_.CloseHandle(file);
  }

  sim::SimWindows& sim_;
  std::string path_;
};

TEST(ReleaseChecks, HoldTheNewExeAgainstWritersWhileTheyLookAtIt) {
  TrustMachine machine;
  const std::string certificate = PublisherKey().Certificate("Game Co");
  machine.Sim.AddFile(machine.Target, machine.Sim.SignImage(machine.OldImage, certificate));
  machine.NewImage = machine.Sim.SignImage(machine.NewImage, certificate);
  machine.Sim.AddFile(machine.NewExe, machine.NewImage);
  machine.Published.Size = std::to_string(machine.NewImage.size());
  machine.Published.Sha256 = testlib::Sha256Hex(machine.NewImage);
  machine.Publish();
  TTrustOptions options = machine.ManifestOptions();
  options.SamePublisher = true;
  WriterDuringTheChecks writer(machine.Sim, machine.NewExe);
  Context ctx = MakeContext(machine.Sim, writer);
  VerifyRelease(ctx, options, machine.NewExe, machine.Target, false);
  ASSERT_FALSE(writer.Attempts.empty());
  for (const Dword error : writer.Attempts)
    EXPECT_EQ(error, win::ERROR_SHARING_VIOLATION);
}

}  // namespace
}  // namespace lu::launcher
