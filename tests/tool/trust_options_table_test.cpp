// Every combination of the trust options, through the launcher logic as the
// C interface calls it (PrepareJob, VerifyRelease) and through the tool
// (verify, hand-over), with one answer from all of them: the rule says
// whether the options can be used, and a usable one passes the publisher's
// release and refuses a download the publisher never made.
#include <gtest/gtest.h>

#include "launcher/jobs/job_preparation.h"
#include "launcher/launcher_failure.h"
#include "launcher/trust/release_trust.h"
#include "platform/win_constants.h"
#include "testlib/failure_of.h"
#include "testlib/pe_image.h"
#include "testlib/sim/job_fixture.h"
#include "testlib/sim/launcher_fixture.h"
#include "testlib/sim/signing_key.h"
#include "testlib/trust_combinations.h"
#include "tool/tool.h"

namespace lu::tool {
namespace {

using launcher::ELauncher;
using launcher::TFailureKind;
using testlib::TestSigningKey;
using testlib::TManifestPath;
using Combination = testlib::TrustCombination;

const TestSigningKey& Publisher() {
  static const TestSigningKey key;
  return key;
}

std::string Versioned(const std::string& what, const std::string& version) {
  return testlib::PayloadImage("<<sim:stay>> " + what + " <<sim:version " + version + ">>");
}

// The running launcher 1.0.0.0 signed by the publisher, the publisher's
// signed release of 2.0.0.0, and a download that is either that release
// or a forgery: unsigned, of the running version, not the manifest's exe.
class Machine : public testlib::LauncherFixture {
 public:
  explicit Machine(bool genuine) {
    const std::string certificate = Publisher().Certificate("Game Co");
    Sim.AddFile(Target, OldImage = Sim.SignImage(Versioned("old", "1.0.0.0"), certificate));
    const std::string release = Sim.SignImage(Versioned("new", "2.0.0.0"), certificate);
    testlib::TestRelease published;
    published.Size = std::to_string(release.size());
    published.Sha256 = testlib::Sha256Hex(release);
    Sim.AddFile(Manifest, published.Text());
    Sim.AddFile(Signature, Publisher().Sign(published.Text()));
    Sim.AddFile(KeyFile, Publisher().PublicPem());
    Sim.AddFile(NewExe, NewImage = genuine ? release : Versioned("forged", "1.0.0.0"));
  }

  const std::string Manifest = "C:\\Downloads\\release.txt";
  const std::string Signature = "C:\\Downloads\\release.sig";
  const std::string KeyFile = "C:\\Downloads\\publisher.pem";

  launcher::TTrustOptions Options(const Combination& c) const {
    launcher::TTrustOptions options;
    if (c.Manifest != TManifestPath::None)
      options.ManifestPath = c.Manifest == TManifestPath::Given ? Manifest : "";
    if (c.Signature)
      options.SignaturePath = Signature;
    if (c.Key)
      options.PublicKey = Publisher().PublicPem();
    if (c.Product)
      options.Product = "GameLauncher";
    options.SamePublisher = c.SamePublisher;
    options.RequireNewerVersion = c.Newer;
    options.AllowDowngrade = c.Downgrade;
    options.CheckRevocation = c.Revocation;
    if (c.Pins)
      options.PinnedSigners = {Publisher().PublicKeyDigest()};
    return options;
  }

  std::vector<std::string> ToolWords(const Combination& c, const std::string& command) const {
    std::vector<std::string> words = {command, "--target", Target, "--payload", NewExe};
    if (command == "hand-over")
      words.insert(words.end(), {"--helper", Helper, "--self"});
    if (c.Manifest != TManifestPath::None)
      words.insert(words.end(), {"--manifest", c.Manifest == TManifestPath::Given ? Manifest : ""});
    for (const auto& [on, option, value] :
         {std::tuple{c.Signature, "--signature", Signature},
          {c.Key, "--public-key", KeyFile},
          {c.Product, "--product", std::string("GameLauncher")},
          {c.Pins, "--pin", testlib::Sha256Hex(Publisher().PublicDer())}}) {
      if (on)
        words.insert(words.end(), {option, value});
    }
    for (const auto& [on, flag] : {std::pair{c.SamePublisher, "--same-publisher"},
                                   {c.Newer, "--newer-only"},
                                   {c.Downgrade, "--allow-downgrade"},
                                   {c.Revocation, "--check-revocation"}}) {
      if (on)
        words.push_back(flag);
    }
    return words;
  }
};

// The answer as the C interface's code would give it.
enum class TAnswer { Ok, Argument, Untrusted };

const char* AnswerName(TAnswer answer) {
  return answer == TAnswer::Ok         ? "LU_OK"
         : answer == TAnswer::Argument ? "LU_E_ARGUMENT"
                                       : "LU_E_UNTRUSTED";
}

template <typename Body>
TAnswer AnswerOf(Body&& body) {
  const auto failure = testlib::Caught<ELauncher>(body);
  if (!failure)
    return TAnswer::Ok;
  if (failure->Kind() == TFailureKind::Argument)
    return TAnswer::Argument;
  EXPECT_EQ(failure->Kind(), TFailureKind::Untrusted) << failure->Message();
  return TAnswer::Untrusted;
}

TAnswer AnswerOfExit(int code, bool verify) {
  if (code == kExitOk)
    return TAnswer::Ok;
  if (code == kExitUsage)
    return TAnswer::Argument;
  EXPECT_EQ(code, verify ? kExitNo : kExitFailed);
  return TAnswer::Untrusted;
}

TEST(TrustOptionTable, EveryCombinationGetsTheSameAnswerFromEveryInterface) {
  for (const Combination& c : testlib::EveryTrustCombination()) {
    for (const bool genuine : {true, false}) {
      SCOPED_TRACE(c.Name() + (genuine ? ", the publisher's release" : ", a forged download"));
      const TAnswer checked = !c.AnyOption() ? TAnswer::Ok
                              : !c.Usable()  ? TAnswer::Argument
                              : genuine      ? TAnswer::Ok
                                             : TAnswer::Untrusted;
      // Verifying asks for a check: with none it is refused.
      const TAnswer verified = c.AnyOption() ? checked : TAnswer::Argument;

      Machine prepare(genuine);
      launcher::TJobRequest request = prepare.Request();
      request.Trust = prepare.Options(c);
      EXPECT_EQ(AnswerName(AnswerOf([&] { PrepareJob(prepare.Ctx, request); })),
                AnswerName(checked))
          << "PrepareJob";
      if (checked != TAnswer::Ok) {
        EXPECT_EQ(prepare.GameDirNames(), std::vector<std::string>{"launcher.exe"});
      }
      EXPECT_EQ(prepare.Sim.OpenHandleCount(), 0u);

      Machine verify(genuine);
      EXPECT_EQ(AnswerName(AnswerOf([&] {
                  launcher::VerifyRelease(verify.Ctx, verify.Options(c), verify.NewExe,
                                          verify.Target, false);
                })),
                AnswerName(verified))
          << "VerifyRelease";

      TToolOutput output;
      EXPECT_EQ(AnswerName(
                    AnswerOfExit(RunTool(verify.Ctx, verify.ToolWords(c, "verify"), output), true)),
                AnswerName(verified))
          << "login-update verify: " << output.Out << output.Err;
      EXPECT_EQ(verify.Sim.OpenHandleCount(), 0u);

      // A hand-over that passes starts a helper; the refused ones are what
      // the tool must agree on.
      if (checked == TAnswer::Ok)
        continue;
      Machine handOver(genuine);
      const auto before = handOver.Sim.Files();
      EXPECT_EQ(AnswerName(AnswerOfExit(
                    RunTool(handOver.Ctx, handOver.ToolWords(c, "hand-over"), output), false)),
                AnswerName(checked))
          << "login-update hand-over: " << output.Err;
      EXPECT_EQ(handOver.Sim.Files(), before);
    }
  }
}

// What may fetch over the network is asked for only when the caller says
// so: every WinVerifyTrust call of the tool's check asks for revocation
// exactly when --check-revocation is given.
TEST(TrustOptionTable, TheToolAsksForRevocationChecksOnlyWithCheckRevocation) {
  for (const bool revocation : {false, true}) {
    Machine machine(true);
    Combination c;
    c.SamePublisher = true;
    c.Revocation = revocation;
    TToolOutput output;
    ASSERT_EQ(RunTool(machine.Ctx, machine.ToolWords(c, "verify"), output), kExitOk)
        << output.Out << output.Err;
    int verifications = 0;
    for (const sim::CallRecord& call : machine.Sim.CallLog()) {
      if (call.Operation != sim::Op::WinVerifyTrust)
        continue;
      ++verifications;
      EXPECT_EQ(call.RevocationChecks,
                revocation ? win::WTD_REVOKE_WHOLECHAIN : win::WTD_REVOKE_NONE);
    }
    EXPECT_GT(verifications, 0);
  }
}

}  // namespace
}  // namespace lu::tool
