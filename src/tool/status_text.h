// A job's status as text for a person and as JSON for a program.
#pragma once

#include <string>

#include "status/job_status.h"
#include "support/context.h"

namespace lu::tool {

// A message's reasons in one line, ANSI: "NUMBER NAME[, NUMBER...]: English".
std::string ReasonLine(const std::string& message);
// Lines in the ANSI code page.
std::string StatusText(const std::string& target, const launcher::TLastUpdate& status);
// One JSON object in UTF-8, with a line end.
std::string StatusJson(Context& ctx, const std::string& target,
                       const launcher::TLastUpdate& status);

}  // namespace lu::tool
