#include "support/integer_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace lu {
namespace {

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

template <typename T>
struct Case {
  std::string Text;
  std::optional<T> Value;  // nullopt: the text must not convert
};

// Texts that neither width accepts.
const std::string kNeverIntegers[] = {
    "",    "   ", "-",   "+",    "1e3", "1,000", "12abc", "0x",
    "$",   "x",   "1 ",  "\t1",  "+-1", "- 1",   "0x-1",  "$-1",
    "--1", "0b1", "1.0", "0x1g", "$ 1", "0x 1",  "00x1",  "\xA3\xB1",  // full-width digit 1
};

TEST(IntegerText, Int32AcceptsDecimalAndHexadecimalWithinItsRange) {
  const Case<std::int32_t> kCases[] = {
      {"12", 12},
      {"0x1F", 31},
      {"$1f", 31},
      {"x1F", 31},
      {"X1f", 31},
      {"+0X1f", 31},
      {"-0x10", -16},
      {"007", 7},
      {"   42", 42},
      {"-0", 0},
      {"0", 0},
      {"2147483647", kMax32},
      {"-2147483648", kMin32},
      {"0000000000002147483647", kMax32},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      // Hexadecimal: at most eight significant digits, a two's complement
      // pattern that "-" negates with wrap-around.
      {"$FFFFFFFF", -1},
      {"$7FFFFFFF", kMax32},
      {"$80000000", kMin32},
      {"-$80000000", kMin32},
      {"-$FFFFFFFF", 1},
      {"$000000000FF", 255},
      {"$100000000", std::nullopt},
      {"0x1FFFFFFFF", std::nullopt},
  };
  for (const Case<std::int32_t>& c : kCases) {
    SCOPED_TRACE("'" + c.Text + "'");
    EXPECT_EQ(ParseInt32(c.Text), c.Value);
  }
  for (const std::string& text : kNeverIntegers) {
    SCOPED_TRACE("'" + text + "'");
    EXPECT_EQ(ParseInt32(text), std::nullopt);
  }
}

TEST(IntegerText, Int64AcceptsDecimalAndHexadecimalWithinItsRange) {
  const Case<std::int64_t> kCases[] = {
      {"4294967296", 4294967296},
      {"-4294967296", -4294967296},
      {"9223372036854775807", kMax64},
      {"-9223372036854775808", kMin64},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"$FFFFFFFFFFFFFFFF", -1},
      {"$FFFFFFFF", 4294967295},
      {"0x7FFFFFFFFFFFFFFF", kMax64},
      {"$8000000000000000", kMin64},
      {"-$8000000000000000", kMin64},
      {"-x1", -1},
      {"$0000FFFFFFFFFFFFFFFF", -1},
      {"$10000000000000000", std::nullopt},
  };
  for (const Case<std::int64_t>& c : kCases) {
    SCOPED_TRACE("'" + c.Text + "'");
    EXPECT_EQ(ParseInt64(c.Text), c.Value);
  }
  for (const std::string& text : kNeverIntegers) {
    SCOPED_TRACE("'" + text + "'");
    EXPECT_EQ(ParseInt64(text), std::nullopt);
  }
}

}  // namespace
}  // namespace lu
