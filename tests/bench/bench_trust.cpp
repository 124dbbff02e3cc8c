// The kit's prepare step under Wine, timed from inside: LuPrepareJobA for a
// new exe with no check, with the signed manifest, with the same-publisher
// (Authenticode) check and with both, against the floor of one copy and one
// SHA-256 pass over the same exe, by the worker's own digest code. The
// differences between the four say which check spends what. Each figure is
// measured RUNS times, the four prepares and the floor in turn, after one
// prepare that is not counted.
//
//   bench_trust TARGET NEW_EXE HELPER MANIFEST SIGNATURE PUBLIC_KEY PRODUCT RUNS
//
// TARGET is the running launcher, signed by the new exe's signer. Prints
// key=value lines, values separated by blanks, one per run.
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "integrity/fingerprint.h"
#include "login_update/launcher.h"
#include "platform/win32/win32_platform.h"
#include "run/run_update.h"
#include "testlib/win32/e2e_support.h"

namespace {

struct Release {
  std::string Target;
  std::string NewExe;
  std::string Helper;
  std::string Manifest;
  std::string Signature;
  std::string PublicKey;
  std::string Product;
};

enum class Checks { None, Manifest, Publisher, Both };

// A game folder of its own for each prepare, so that no job of an earlier
// one is in its way; the scratch directory takes the job with it.
double PrepareMs(const Release& release, Checks checks) {
  const lu::testlib::ScratchDirectory scratch("bench-trust");
  const std::string target = scratch / "Launcher.exe";
  lu::testlib::CopyFileTo(release.Target, target);
  LU_JOB_OPTIONS_A options = {};
  options.size = sizeof options;
  options.target = target.c_str();
  options.new_exe = release.NewExe.c_str();
  options.helper_exe = release.Helper.c_str();
  if (checks == Checks::Manifest || checks == Checks::Both) {
    options.manifest = release.Manifest.c_str();
    options.manifest_signature = release.Signature.c_str();
    options.product_name = release.Product.c_str();
    options.publisher_key = release.PublicKey.data();
    options.publisher_key_size = static_cast<DWORD>(release.PublicKey.size());
  }
  if (checks == Checks::Publisher || checks == Checks::Both)
    options.trust_flags = LU_TRUST_SAME_PUBLISHER;
  LU_JOB* job = nullptr;
  LU_ERROR error = {};
  const LARGE_INTEGER start = lu::bench::Now();
  const int code = LuPrepareJobA(&options, &job, &error);
  const double ms = lu::bench::MsSince(start);
  LuCloseJob(job);
  if (code != LU_OK)
    throw std::runtime_error("LuPrepareJobA: " + std::to_string(code) + " " + error.message);
  return ms;
}

struct Floor {
  double CopyMs = 0;
  double DigestMs = 0;
};

Floor FloorOf(lu::Context& ctx, const std::string& newExe) {
  const lu::testlib::ScratchDirectory scratch("bench-floor");
  const std::string copy = scratch / "payload.exe";
  Floor floor;
  const LARGE_INTEGER copyStart = lu::bench::Now();
  lu::testlib::CopyFileTo(newExe, copy);
  floor.CopyMs = lu::bench::MsSince(copyStart);
  const LARGE_INTEGER digestStart = lu::bench::Now();
  lu::FileSha256(ctx, copy);
  floor.DigestMs = lu::bench::MsSince(digestStart);
  return floor;
}

std::string Joined(const std::vector<double>& values) {
  std::string text;
  char value[32];
  for (const double v : values) {
    std::snprintf(value, sizeof value, "%.1f", v);
    text += (text.empty() ? "" : " ") + std::string(value);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: bench_trust TARGET NEW_EXE HELPER MANIFEST SIGNATURE "
                 "PUBLIC_KEY PRODUCT RUNS\n");
    return 2;
  }
  try {
    using lu::testlib::FullPath;
    const Release release{FullPath(argv[1]),
                          FullPath(argv[2]),
                          FullPath(argv[3]),
                          FullPath(argv[4]),
                          FullPath(argv[5]),
                          lu::testlib::ReadFileBytes(argv[6]),
                          argv[7]};
    const int runs = std::stoi(argv[8]);
    lu::Win32Platform os;
    lu::Context ctx = lu::StartUp(os);
    // The first prepare loads the system DLLs of the checks; it is not counted.
    PrepareMs(release, Checks::Both);
    std::vector<double> copy, digest, none, manifest, publisher, both;
    for (int i = 0; i < runs; ++i) {
      std::fprintf(stderr, "bench_trust: prepare run %d of %d\n", i + 1, runs);
      const Floor floor = FloorOf(ctx, release.NewExe);
      copy.push_back(floor.CopyMs);
      digest.push_back(floor.DigestMs);
      none.push_back(PrepareMs(release, Checks::None));
      manifest.push_back(PrepareMs(release, Checks::Manifest));
      publisher.push_back(PrepareMs(release, Checks::Publisher));
      both.push_back(PrepareMs(release, Checks::Both));
    }
    std::printf("copy-ms=%s\n", Joined(copy).c_str());
    std::printf("digest-ms=%s\n", Joined(digest).c_str());
    std::printf("prepare-none-ms=%s\n", Joined(none).c_str());
    std::printf("prepare-manifest-ms=%s\n", Joined(manifest).c_str());
    std::printf("prepare-publisher-ms=%s\n", Joined(publisher).c_str());
    std::printf("prepare-both-ms=%s\n", Joined(both).c_str());
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_trust: %s\n", failure.what());
    return 1;
  }
}
