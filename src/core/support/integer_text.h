// The integer text of settings values and job keys: optional leading blanks,
// a sign, decimal digits or a hexadecimal marker ("$", "x", "X", "0x", "0X")
// and hexadecimal digits, nothing after the digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lu {

std::optional<std::int32_t> ParseInt32(std::string_view text);
std::optional<std::int64_t> ParseInt64(std::string_view text);

}  // namespace lu
