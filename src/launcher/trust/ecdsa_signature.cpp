#include "trust/ecdsa_signature.h"

#include "trust/der_reader.h"

namespace lu::launcher {

namespace {

// A positive INTEGER's value, left-padded to the field size.
std::optional<std::string> FieldOf(TDerReader& reader) {
  const std::optional<TDerElement> integer = reader.Next(kDerInteger);
  if (!integer || integer->Content.empty())
    return std::nullopt;
  std::string_view value = integer->Content;
  const auto first = static_cast<unsigned char>(value[0]);
  if (first & 0x80)
    return std::nullopt;  // negative
  if (first == 0) {
    // A leading zero only where the next byte would read as a sign.
    if (value.size() == 1 || !(static_cast<unsigned char>(value[1]) & 0x80))
      return std::nullopt;
    value.remove_prefix(1);
  }
  if (value.size() > kP256FieldSize)
    return std::nullopt;
  return std::string(kP256FieldSize - value.size(), '\0') + std::string(value);
}

}  // namespace

std::optional<std::string> RawEcdsaP256Signature(std::string_view der) {
  TDerReader outer(der);
  const std::optional<TDerElement> sequence = outer.Next(kDerSequence);
  if (!sequence || !outer.AtEnd())
    return std::nullopt;
  TDerReader inner(sequence->Content);
  const std::optional<std::string> r = FieldOf(inner);
  const std::optional<std::string> s = r ? FieldOf(inner) : std::nullopt;
  if (!s || !inner.AtEnd())
    return std::nullopt;
  return *r + *s;
}

}  // namespace lu::launcher
