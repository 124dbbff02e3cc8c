// Every combination of the trust options through the C interface (both
// structures) and the C++ face, on real Windows calls, with the answers the
// simulation's table gets from the logic and the tool: a usable combination
// refuses a download the publisher never made, and after each call the
// checked exe can be deleted and no job directory is left.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "login_update/launcher.hpp"
#include "testlib/trust_combinations.h"
#include "testlib/win32/e2e_programs.h"
#include "testlib/win32/e2e_support.h"

namespace lu::e2e {

using namespace testlib;
namespace {

// A P-256 public key of nobody's, and a well-formed signature that is no
// signature of the manifest by it.
constexpr char kPublisherKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEWncKLqNqwTRuajeFgpIBzlK6VPcq\n"
    "Zm7hHBccHaD3FKrdA/mzfnztyawX5mmIAEJa0+PjEYK4G/+IFDbkoPIrPw==\n"
    "-----END PUBLIC KEY-----\n";
const std::string kSignature("\x30\x06\x02\x01\x01\x02\x01\x01", 8);
constexpr char kRunning[] = "tests\\launcher\\wine\\trust_payload_1_0_0_0.exe";

const char* CodeName(int code) {
  switch (code) {
    case LU_OK:
      return "LU_OK";
    case LU_E_ARGUMENT:
      return "LU_E_ARGUMENT";
    case LU_E_UNTRUSTED:
      return "LU_E_UNTRUSTED";
    default:
      return "another code";
  }
}

// The game folder: the running launcher 1.0.0.0 and a download of the same
// version without a signature, with a manifest that is not for it.
struct Folder {
  ScratchDirectory Dir{"trust-table"};
  std::string Target = FullPath(Dir / "launcher.exe");
  std::string NewExe = FullPath(Dir / "download.exe");
  std::string Manifest = FullPath(Dir / "release.txt");
  std::string Signature = FullPath(Dir / "release.sig");

  Folder() {
    CopyFileTo(kRunning, Target);
    WriteFileBytes(Manifest,
                   "format=login-update-release-2\nproduct=GameLauncher\nversion=1.0.0.0\nsize=1\n"
                   "sha256=" +
                       std::string(64, 'A') +
                       "\nissued=2026-12-19T00:00:00Z\nexpires=2026-12-20T00:00:00Z\n");
    WriteFileBytes(Signature, kSignature);
    Download();
  }
  void Download() const { CopyFileTo(kRunning, NewExe); }

  login_update::JobOptions Face(const TrustCombination& c) const {
    login_update::JobOptions options;
    options.Target = Target;
    options.NewExe = NewExe;
    options.HelperExe = programs.Worker;
    // The face passes an empty manifest path as given when another manifest
    // field is not empty, so Empty needs one of them to be meant.
    if (c.Manifest == TManifestPath::Given)
      options.Manifest = Manifest;
    if (c.Signature)
      options.ManifestSignature = Signature;
    if (c.Key)
      options.PublisherKey = kPublisherKey;
    if (c.Product)
      options.ProductName = "GameLauncher";
    options.TrustFlags = (c.SamePublisher ? LU_TRUST_SAME_PUBLISHER : 0) |
                         (c.Newer ? LU_TRUST_NEWER_VERSION : 0) |
                         (c.Downgrade ? LU_TRUST_ALLOW_DOWNGRADE : 0) |
                         (c.Revocation ? LU_TRUST_CHECK_REVOCATION : 0);
    if (c.Pins)
      options.PinnedSigners.push_back({});
    return options;
  }
};

std::wstring Wide(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), size);
  wide.pop_back();
  return wide;
}

TEST(KitTrustTable, EveryCombinationGetsTheSameAnswerThroughEveryFormAndLeavesNothingOpen) {
  const Folder folder;
  for (const TrustCombination& c : EveryTrustCombination()) {
    SCOPED_TRACE(c.Name());
    const int checked = !c.AnyOption() ? LU_OK : c.Usable() ? LU_E_UNTRUSTED : LU_E_ARGUMENT;
    const int verified = c.AnyOption() ? checked : LU_E_ARGUMENT;

    const login_update::JobOptions face = folder.Face(c);
    LU_JOB_OPTIONS_A a = login_update::detail::OptionsOf(face);
    if (c.Manifest == TManifestPath::Empty)
      a.manifest = "";
    const std::wstring target = Wide(folder.Target);
    const std::wstring newExe = Wide(folder.NewExe);
    const std::wstring helper = Wide(programs.Worker);
    // The W structure names what the A one does, NULL where it has NULL.
    const std::wstring manifest = Wide(a.manifest ? a.manifest : "");
    const std::wstring signature = Wide(a.manifest_signature ? a.manifest_signature : "");
    const std::wstring product = Wide(a.product_name ? a.product_name : "");
    LU_JOB_OPTIONS_W w{};
    w.size = sizeof w;
    w.target = target.c_str();
    w.new_exe = newExe.c_str();
    w.helper_exe = helper.c_str();
    w.trust_flags = a.trust_flags;
    w.manifest = a.manifest ? manifest.c_str() : nullptr;
    w.manifest_signature = a.manifest_signature ? signature.c_str() : nullptr;
    w.product_name = a.product_name ? product.c_str() : nullptr;
    w.publisher_key = a.publisher_key;
    w.publisher_key_size = a.publisher_key_size;
    w.pinned_signers = a.pinned_signers;
    w.pinned_signer_count = a.pinned_signer_count;

    const auto faceCode = [](const std::function<void()>& call) {
      try {
        call();
        return LU_OK;
      } catch (const login_update::Error& failure) {
        return failure.Code();
      }
    };
    std::vector<std::pair<const char*, std::function<int()>>> verifications = {
        {"LuVerifyReleaseA", [&] { return LuVerifyReleaseA(&a, nullptr); }},
        {"LuVerifyReleaseW", [&] { return LuVerifyReleaseW(&w, nullptr); }},
    };
    // The face has no empty manifest path of its own: an empty Manifest
    // with the other fields is given empty, without them it is none.
    if (c.Manifest != TManifestPath::Empty)
      verifications.emplace_back("login_update::VerifyRelease", [&] {
        return faceCode([&] { login_update::VerifyRelease(face); });
      });
    for (const auto& [name, call] : verifications) {
      EXPECT_STREQ(CodeName(call()), CodeName(verified)) << name;
      // Nothing of the download is held: it can go at once.
      EXPECT_TRUE(::DeleteFileA(folder.NewExe.c_str())) << name << ": " << ::GetLastError();
      folder.Download();
    }
    const std::vector<std::pair<const char*, std::function<int(LU_JOB**)>>> preparations = {
        {"LuPrepareJobA", [&](LU_JOB** job) { return LuPrepareJobA(&a, job, nullptr); }},
        {"LuPrepareJobW", [&](LU_JOB** job) { return LuPrepareJobW(&w, job, nullptr); }},
    };
    for (const auto& [name, call] : preparations) {
      LU_JOB* job = nullptr;
      const std::vector<std::string> before = DirectoryListing(folder.Dir.Path());
      EXPECT_STREQ(CodeName(call(&job)), CodeName(checked)) << name;
      LuCloseJob(job);
      // A refused job leaves no directory behind.
      if (checked != LU_OK) {
        EXPECT_EQ(DirectoryListing(folder.Dir.Path()), before) << name;
      }
      EXPECT_TRUE(::DeleteFileA(folder.NewExe.c_str())) << name << ": " << ::GetLastError();
      folder.Download();
    }
  }
}

}  // namespace
}  // namespace lu::e2e
