// "result.txt" as a launcher reads it: at once and briefly, sharing read,
// write and delete, so that the helper can replace it at any moment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/context.h"

namespace lu::launcher {

struct TResultRecord {
  std::string Status;
  std::string Time;
  std::string Target;
  std::string Detail;  // may run over several lines
};

// The four records of a result text; nullopt when it does not hold them.
std::optional<TResultRecord> ParseResult(std::string_view text);

// The bytes of JobDir\result.txt; nullopt when there is none. Retries for a
// short while when the file is being replaced; raises ELauncher (System) when
// it still cannot be read.
std::optional<std::string> ReadResultText(Context& ctx, const std::string& jobDir);
std::optional<TResultRecord> ReadResult(Context& ctx, const std::string& jobDir);

}  // namespace lu::launcher
