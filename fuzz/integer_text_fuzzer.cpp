// The integer text of settings values and job keys on any bytes: a value that
// parses comes back from its own decimal and hexadecimal forms, and decimal
// text agrees with the standard conversion.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "fuzz_check.h"
#include "support/integer_text.h"

namespace {

using lu::fuzz::Require;

template <typename Signed>
std::string HexOf(Signed value) {
  using Unsigned = std::make_unsigned_t<Signed>;
  char buffer[32];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<Unsigned>(value), 16);
  Require(error == std::errc(), "hexadecimal form fits");
  return std::string(buffer, end);
}

// A sign and decimal digits only, after the leading spaces.
bool IsPlainDecimal(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  if (!text.empty() && (text.front() == '-' || text.front() == '+'))
    text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

template <typename Signed>
void CheckParse(std::optional<Signed> (*parse)(std::string_view), std::string_view text) {
  const std::optional<Signed> value = parse(text);

  Require(parse(" " + std::string(text)) == value, "leading spaces are skipped");
  Require(!parse(std::string(text) + " "), "a trailing blank fails");

  if (IsPlainDecimal(text)) {
    // The standard conversion takes no leading spaces and no "+".
    std::string_view digits = text.substr(text.find_first_not_of(' '));
    if (digits.front() == '+')
      digits.remove_prefix(1);
    Signed expected = 0;
    const char* const last = digits.data() + digits.size();
    const auto [end, error] = std::from_chars(digits.data(), last, expected);
    const bool converts = error == std::errc() && end == last;
    Require(value.has_value() == converts, "decimal text converts as the standard says");
    Require(!converts || *value == expected, "decimal text gives the standard's value");
  }

  if (!value)
    return;
  Require(parse(std::to_string(*value)) == value, "the decimal form parses to the value");
  const std::string hex = HexOf(*value);
  Require(parse("$" + hex) == value, "the \"$\" form parses to the value");
  Require(parse("0x" + hex) == value, "the \"0x\" form parses to the value");
  Require(parse("-X" + HexOf(static_cast<Signed>(
                           0 - static_cast<std::make_unsigned_t<Signed>>(*value)))) == value,
          "the negated hexadecimal form parses to the value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckParse<std::int32_t>(lu::ParseInt32, text);
  CheckParse<std::int64_t>(lu::ParseInt64, text);
  return 0;
}
