#include "integrity/handoff_files.h"

#include "failure/errors.h"
#include "integrity/fingerprint.h"
#include "integrity/payload_check.h"

namespace lu {

void VerifyHandOffFiles(Context& ctx, const TLoginUpdateJob& job) {
  const std::string payloadPath = job.JobDir + "\\payload.exe";
  // The payload is only looked at once the target is known to be unchanged.
  if (!SameFingerprint(FileFingerprint(ctx, job.Target), job.TargetHash) ||
      !SameFingerprint(FileFingerprint(ctx, payloadPath), job.PayloadHash)) {
    throw ELoginUpdate("更新文件在交接前发生变化");
  }
  CheckPayloadExe(ctx, payloadPath);
}

}  // namespace lu
