// A reader of DER, the strict encoding of ASN.1 that keys, signatures and
// certificates use: one element at a time, every length checked against
// what is left, and only the definite, shortest length forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lu::launcher {

inline constexpr std::uint8_t kDerInteger = 0x02;
inline constexpr std::uint8_t kDerBitString = 0x03;
inline constexpr std::uint8_t kDerObjectId = 0x06;
inline constexpr std::uint8_t kDerSequence = 0x30;
// [0] EXPLICIT, as a certificate's version is tagged.
inline constexpr std::uint8_t kDerContext0 = 0xA0;

struct TDerElement {
  std::uint8_t Tag = 0;
  std::string_view Content;
  std::string_view Whole;  // tag, length and content
};

class TDerReader {
 public:
  explicit TDerReader(std::string_view bytes) : rest_(bytes) {}

  bool AtEnd() const { return rest_.empty(); }
  // The next element, or none when the bytes do not hold a whole one (then
  // nothing is consumed).
  std::optional<TDerElement> Next();
  // The next element when it has `tag`.
  std::optional<TDerElement> Next(std::uint8_t tag);

 private:
  std::string_view rest_;
};

}  // namespace lu::launcher
