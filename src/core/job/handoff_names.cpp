#include "job/handoff_names.h"

#include "support/paths.h"

namespace lu {

std::string UpdateEventName(const DbcsState& dbcs, const std::string& jobDir,
                            const std::string& kind) {
  return "Local\\VKTUpdate-" + FileNameOf(dbcs, jobDir) + "-" + kind;
}

}  // namespace lu
