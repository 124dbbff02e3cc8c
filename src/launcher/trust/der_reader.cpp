#include "trust/der_reader.h"

namespace lu::launcher {

std::optional<TDerElement> TDerReader::Next() {
  if (rest_.size() < 2)
    return std::nullopt;
  const auto tag = static_cast<std::uint8_t>(rest_[0]);
  // High tag numbers (0x1F) never occur in what is read here.
  if ((tag & 0x1F) == 0x1F)
    return std::nullopt;
  const auto first = static_cast<std::uint8_t>(rest_[1]);
  std::size_t header = 2;
  std::size_t length = first;
  if (first & 0x80) {
    const std::size_t count = first & 0x7F;
    // 0x80 is the indefinite form, which DER forbids; four bytes are more
    // than any input here may hold.
    if (count == 0 || count > 4 || rest_.size() < 2 + count)
      return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i)
      length = (length << 8) | static_cast<std::uint8_t>(rest_[2 + i]);
    // The shortest form only: no leading zero byte, no long form below 128.
    if (static_cast<std::uint8_t>(rest_[2]) == 0 || length < 0x80)
      return std::nullopt;
    header += count;
  }
  if (length > rest_.size() - header)
    return std::nullopt;
  TDerElement element{tag, rest_.substr(header, length), rest_.substr(0, header + length)};
  rest_.remove_prefix(header + length);
  return element;
}

std::optional<TDerElement> TDerReader::Next(std::uint8_t tag) {
  TDerReader peek = *this;
  const std::optional<TDerElement> element = peek.Next();
  if (!element || element->Tag != tag)
    return std::nullopt;
  *this = peek;
  return element;
}

}  // namespace lu::launcher
