// The reasons: a stable number and name for every message of the helper, the
// kit and the tool, with the message's shape and an English text. A number
// once given is never given to another message, also after its own message
// is gone.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace lu::launcher::reasons {

// What fills a gap between the fixed texts of a message.
enum class TSlot {
  None,        // no gap: the part is a fixed text
  Text,        // bytes of the ANSI code page: a path, a name, a value as read
  Decimal,     // digits
  Code,        // a Windows error code as a signed decimal number
  Hex,         // eight hexadecimal digits
  SystemText,  // the system's message for a code, in the ANSI code page
  Message,     // a whole message of this table, in its own words
  AnyText,     // ANSI text that may run over several lines
};

// A fixed text as the product writes it (GBK bytes) and as UTF-8, both from
// one literal; or a gap.
struct TPart {
  TSlot Slot = TSlot::None;
  std::string_view Ansi;
  std::u8string_view Utf8;
};

inline constexpr std::size_t kLongestPattern = 12;

struct TReason {
  int Number;
  std::string_view Name;
  // "{1}" ... stand for the gaps in their order.
  std::string_view English;
  std::array<TPart, kLongestPattern> Pattern;
};

inline constexpr int kNoReason = 0;
inline constexpr int kUnrecognised = 1;

// Every reason, by number.
std::span<const TReason> ReasonTable();
// The wrappers that add words around another message without changing its
// reason: the tool's usage frame, the kit's note on a refused new exe.
std::span<const TReason> FrameTable();
const TReason* ReasonByNumber(int number);

}  // namespace lu::launcher::reasons
