// The result file "result.txt" in the job directory, replaced whole at every
// status through "result.tmp".
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/context.h"

namespace lu {

// The locale's time separator as the result file writes it: one byte as it
// is, an empty separator as nothing, anything else (or none readable) as ":".
std::string ReadTimeSeparator(Platform& os);
// "yyyy-mm-dd hh:nn:ss" with the given separator between the time fields.
std::string FormatResultTime(const SystemTime& time, std::string_view separator);

// Records the status of the update of `target` in the job directory.
void WriteResult(Context& ctx, const std::string& jobDir, const std::string& target,
                 std::string_view status, std::string_view detail);

}  // namespace lu
