#include "testlib/sim/launcher_fixture.h"

#include <gtest/gtest.h>

#include "failure/errors.h"
#include "launcher/launcher_context.h"
#include "run/handoff.h"
#include "testlib/pe_image.h"
#include "testlib/sim/job_fixture.h"

namespace lu::testlib {

LauncherFixture::LauncherFixture(const LauncherSetup& setup)
    : Ctx(launcher::MakeContext(Sim, Sim)),
      OldImage(PayloadImage("<<sim:stay>> old build")),
      NewImage(PayloadImage("<<sim:stay>> new build")),
      HelperImage(ImageWithManifest(AssemblyManifest("LoginUpdate.Worker"),
                                    "helper " + setup.HelperMarker)) {
  Sim.AddDirectory(GameDir);
  if (setup.TargetExists)
    Sim.AddFile(Target, OldImage);
  Sim.AddFile(NewExe, NewImage);
  Sim.AddFile(Helper, HelperImage);
}

launcher::TJobRequest LauncherFixture::Request() const {
  launcher::TJobRequest request;
  request.Target = Target;
  request.NewExe = NewExe;
  request.Helper = Helper;
  request.ConfigName = "Config.ini";
  return request;
}

launcher::TPreparedJob LauncherFixture::Prepare() {
  try {
    return launcher::PrepareJob(Ctx, Request());
  } catch (const EFailure& failure) {
    ADD_FAILURE() << "the job was refused: " << failure.Message();
    throw;
  }
}

std::string LauncherFixture::EventName(const std::string& jobDir, const std::string& kind) const {
  return UpdateEventName(Ctx.Dbcs, jobDir, kind);
}

std::string LauncherFixture::AddJob(const std::string& name, const std::string& status,
                                    const std::string& detail) {
  const std::string dir = GameDir + "\\" + name;
  Sim.AddFile(dir + "\\job.ini", "[Update]\r\nVersion=1\r\nTarget=" + Target +
                                     "\r\nPayloadHash=" + Sha256Hex(NewImage) +
                                     "\r\nTargetHash=" + Sha256Hex(OldImage) + "\r\n");
  Sim.AddFile(dir + "\\LoginUpdateWorker.exe", HelperImage);
  Sim.AddFile(dir + "\\previous.exe", OldImage);
  if (!status.empty())
    Sim.AddFile(dir + "\\result.txt", ResultText(status, detail));
  return dir;
}

std::string LauncherFixture::AddPreparedJob(const std::string& name, const std::string& status,
                                            const std::string& detail, Dword parent,
                                            FileTime parentCreated) {
  const std::string dir = GameDir + "\\" + name;
  Sim.AddFile(
      dir + "\\job.ini",
      "[Update]\r\nVersion=1\r\nTarget=" + Target + "\r\nPayloadHash=" + Sha256Hex(NewImage) +
          "\r\nTargetHash=" + Sha256Hex(OldImage) + "\r\nParentId=" + std::to_string(parent) +
          "\r\nParentCreatedLow=" + std::to_string(parentCreated.Low) +
          "\r\nParentCreatedHigh=" + std::to_string(parentCreated.High) + "\r\n");
  Sim.AddFile(dir + "\\LoginUpdateWorker.exe", HelperImage);
  Sim.AddFile(dir + "\\payload.exe", NewImage);
  if (!status.empty())
    Sim.AddFile(dir + "\\result.txt", ResultText(status, detail));
  return dir;
}

std::string JobNameOfDay(int day) {
  return ".login-update-202612" + std::to_string(10 + day) + "000000000-00000001-00000000";
}

std::string ResultText(const std::string& status, const std::string& detail,
                       const std::string& target) {
  return "status=" + status + "\r\ntime=2026-12-20 09:05:07\r\ntarget=" + target +
         "\r\ndetail=" + detail + "\r\n";
}

}  // namespace lu::testlib
