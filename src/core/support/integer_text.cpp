#include "support/integer_text.h"

#include <limits>
#include <type_traits>

namespace lu {

namespace {

std::optional<unsigned> DigitValue(char byte, unsigned base) {
  unsigned value = 0;
  if (byte >= '0' && byte <= '9') {
    value = static_cast<unsigned>(byte - '0');
  } else if (base == 16 && byte >= 'A' && byte <= 'F') {
    value = static_cast<unsigned>(byte - 'A' + 10);
  } else if (base == 16 && byte >= 'a' && byte <= 'f') {
    value = static_cast<unsigned>(byte - 'a' + 10);
  } else {
    return std::nullopt;
  }
  return value;
}

bool IsHexMarker(char byte) {
  return byte == '$' || byte == 'x' || byte == 'X';
}

// All arithmetic is on the unsigned type of the same width, so that the
// hexadecimal bit patterns and the negation wrap instead of overflowing.
template <typename Signed>
std::optional<Signed> ParseInteger(std::string_view text) {
  using Unsigned = std::make_unsigned_t<Signed>;
  constexpr unsigned kBits = std::numeric_limits<Unsigned>::digits;

  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ')
    ++i;

  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }

  unsigned base = 10;
  if (i < text.size() && IsHexMarker(text[i])) {
    base = 16;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size())
    return std::nullopt;

  // Decimal: the magnitude may reach 2^(bits-1) only when negative.
  const Unsigned decimalLimit =
      static_cast<Unsigned>(std::numeric_limits<Signed>::max()) + (negative ? 1u : 0u);
  constexpr unsigned kMaxHexDigits = kBits / 4;

  Unsigned magnitude = 0;
  unsigned significantHexDigits = 0;
  for (; i < text.size(); ++i) {
    const std::optional<unsigned> digit = DigitValue(text[i], base);
    if (!digit)
      return std::nullopt;
    if (base == 16) {
      if (magnitude != 0 || *digit != 0)
        ++significantHexDigits;
      if (significantHexDigits > kMaxHexDigits)
        return std::nullopt;
      magnitude = static_cast<Unsigned>(magnitude << 4) | *digit;
    } else {
      if (magnitude > (decimalLimit - *digit) / 10)
        return std::nullopt;
      magnitude = static_cast<Unsigned>(magnitude * 10 + *digit);
    }
  }

  if (negative)
    magnitude = static_cast<Unsigned>(Unsigned{0} - magnitude);
  // Unsigned to signed of the same width is two's complement.
  return static_cast<Signed>(magnitude);
}

}  // namespace

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  return ParseInteger<std::int32_t>(text);
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
  return ParseInteger<std::int64_t>(text);
}

}  // namespace lu
