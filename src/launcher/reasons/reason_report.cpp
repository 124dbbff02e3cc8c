#include "reasons/reason_report.h"

#include <functional>
#include <span>
#include <vector>

#include "ansi_text.h"

namespace lu::launcher::reasons {

namespace {

bool IsPatternEnd(const TReason& row, std::size_t part) {
  return part == kLongestPattern ||
         (row.Pattern[part].Slot == TSlot::None && row.Pattern[part].Ansi.empty());
}

bool AllOf(std::string_view text, const std::function<bool(char)>& accepted) {
  for (const char c : text) {
    if (!accepted(c))
      return false;
  }
  return true;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsOneLine(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

// Whether `bytes` can fill a gap of this kind; a message gap records what it holds.
bool Fills(TSlot slot, std::string_view bytes, TArgument& argument) {
  switch (slot) {
    case TSlot::None:
      return false;
    case TSlot::Text:
    case TSlot::SystemText:
      return IsOneLine(bytes);
    case TSlot::Decimal:
      return !bytes.empty() && AllOf(bytes, IsDigit);
    case TSlot::Code:
      if (!bytes.empty() && bytes.front() == '-')
        bytes.remove_prefix(1);
      return !bytes.empty() && AllOf(bytes, IsDigit);
    case TSlot::Hex:
      return bytes.size() == 8 && AllOf(bytes, IsHexDigit);
    case TSlot::Message: {
      TRecognition inner = RecogniseLine(bytes);
      if (!inner.Row)
        return false;
      argument.Inner.push_back(std::move(inner));
      return true;
    }
    case TSlot::AnyText:
      return true;
  }
  return false;
}

bool MatchFrom(const TReason& row, std::size_t part, std::string_view text, std::size_t at,
               std::vector<TArgument>& arguments) {
  if (IsPatternEnd(row, part))
    return at == text.size();
  const TPart& piece = row.Pattern[part];
  if (piece.Slot == TSlot::None) {
    return text.substr(at).starts_with(piece.Ansi) &&
           MatchFrom(row, part + 1, text, at + piece.Ansi.size(), arguments);
  }
  TArgument argument;
  argument.Slot = piece.Slot;
  if (IsPatternEnd(row, part + 1)) {
    if (!Fills(piece.Slot, text.substr(at), argument))
      return false;
    argument.Bytes = text.substr(at);
    arguments.push_back(std::move(argument));
    return true;
  }
  // A gap is always followed by a fixed text: each place where that text
  // occurs is a candidate end of the gap, the nearest first.
  const std::string_view next = row.Pattern[part + 1].Ansi;
  for (std::size_t end = text.find(next, at); end != std::string_view::npos;
       end = text.find(next, end + 1)) {
    TArgument candidate = argument;
    if (!Fills(piece.Slot, text.substr(at, end - at), candidate))
      continue;
    candidate.Bytes = text.substr(at, end - at);
    arguments.push_back(std::move(candidate));
    if (MatchFrom(row, part + 1, text, end, arguments))
      return true;
    arguments.pop_back();
  }
  return false;
}

bool Matches(const TReason& row, std::string_view line, TRecognition& found) {
  std::vector<TArgument> arguments;
  if (!MatchFrom(row, 0, line, 0, arguments))
    return false;
  found.Row = &row;
  found.Arguments = std::move(arguments);
  return true;
}

std::string Utf8Of(const std::u8string_view text) {
  return std::string(text.begin(), text.end());
}

std::string Utf8Of(Context& ctx, const TRecognition& line) {
  if (!line.Row)
    return AnsiToUtf8(ctx, line.Text);
  std::string text;
  std::size_t argument = 0;
  for (std::size_t part = 0; !IsPatternEnd(*line.Row, part); ++part) {
    const TPart& piece = line.Row->Pattern[part];
    if (piece.Slot == TSlot::None) {
      text += Utf8Of(piece.Utf8);
      continue;
    }
    const TArgument& filled = line.Arguments[argument++];
    text +=
        filled.Inner.empty() ? AnsiToUtf8(ctx, filled.Bytes) : Utf8Of(ctx, filled.Inner.front());
  }
  return text;
}

using TArgumentText = std::function<std::string(const std::string& ansi)>;

std::string EnglishOf(const TRecognition& line, const TArgumentText& argumentText) {
  if (!line.Row)
    return EnglishOf(
        TRecognition{ReasonByNumber(kUnrecognised), {{TSlot::AnyText, line.Text, {}}}, line.Text},
        argumentText);
  std::string text;
  const std::string_view words = line.Row->English;
  for (std::size_t at = 0; at < words.size();) {
    // "{N}" with a single digit: no reason has more than nine gaps.
    if (words[at] == '{' && at + 2 < words.size() && IsDigit(words[at + 1]) &&
        words[at + 2] == '}') {
      const auto index = static_cast<std::size_t>(words[at + 1] - '1');
      if (index < line.Arguments.size()) {
        const TArgument& filled = line.Arguments[index];
        text += filled.Inner.empty() ? argumentText(filled.Bytes)
                                     : EnglishOf(filled.Inner.front(), argumentText);
      }
      at += 3;
      continue;
    }
    text += words[at++];
  }
  return text;
}

std::size_t FixedLength(const TReason& row) {
  std::size_t length = 0;
  for (std::size_t part = 0; !IsPatternEnd(row, part); ++part)
    length += row.Pattern[part].Ansi.size();
  return length;
}

template <typename Each>
std::string JoinedLines(const std::vector<TRecognition>& lines, Each&& each) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      text += "\r\n";
    text += each(lines[i]);
  }
  return text;
}

}  // namespace

int TRecognition::Number() const {
  if (!Row)
    return kUnrecognised;
  if (Row->Number == kNoReason && !Arguments.empty()) {
    for (const TArgument& argument : Arguments) {
      if (!argument.Inner.empty())
        return argument.Inner.front().Number();
    }
  }
  return Row->Number;
}

std::string_view TRecognition::Name() const {
  const TReason* reason = ReasonByNumber(Number());
  return reason ? reason->Name : std::string_view();
}

// Of the reasons that match, the one with the most fixed text: a message
// that names its argument itself ("publisher_key 过长") before the general
// one with a gap there.
TRecognition RecogniseLine(std::string_view line) {
  // A frame first: a message that ends in a path would otherwise take the
  // frame's fixed text after it for part of the path.
  for (const TReason& row : FrameTable()) {
    TRecognition framed;
    framed.Text = line;
    if (Matches(row, line, framed) && framed.Number() > kUnrecognised)
      return framed;
  }
  // Every line of every report is held against the whole table: the rows'
  // lengths are counted once.
  static const std::vector<std::size_t> lengths = [] {
    std::vector<std::size_t> counted;
    for (const TReason& row : ReasonTable())
      counted.push_back(FixedLength(row));
    return counted;
  }();
  TRecognition best;
  best.Text = line;
  std::size_t bestLength = 0;
  const std::span<const TReason> table = ReasonTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const TReason& row = table[i];
    const TPart& first = row.Pattern.front();
    // "none" and "unrecognised" are what no message matches.
    if (row.Number <= kUnrecognised || lengths[i] <= bestLength ||
        (first.Slot == TSlot::None && !line.starts_with(first.Ansi)))
      continue;
    TRecognition found;
    found.Text = line;
    if (Matches(row, line, found)) {
      best = std::move(found);
      bestLength = lengths[i];
    }
  }
  if (best.Row)
    return best;
  for (const TReason& row : FrameTable()) {
    if (Matches(row, line, best))
      return best;
  }
  return best;
}

TReasonReport TReasonReport::Of(std::string_view text) {
  TReasonReport report;
  if (text.empty())
    return report;
  // Only the failure box spans lines as one message; every other text of
  // several lines is one message a line.
  TRecognition whole = RecogniseLine(text);
  if (whole.Row) {
    report.lines_.push_back(std::move(whole));
    return report;
  }
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find("\r\n", at);
    report.lines_.push_back(RecogniseLine(text.substr(at, end - at)));
    if (end == std::string_view::npos)
      break;
    at = end + 2;
  }
  return report;
}

int TReasonReport::FirstReason() const {
  return lines_.empty() ? kNoReason : lines_.front().Number();
}

std::string_view TReasonReport::FirstName() const {
  return lines_.empty() ? ReasonByNumber(kNoReason)->Name : lines_.front().Name();
}

std::vector<int> TReasonReport::FurtherReasons() const {
  std::vector<int> further;
  for (std::size_t i = 1; i < lines_.size(); ++i)
    further.push_back(lines_[i].Number());
  return further;
}

std::string TReasonReport::Utf8(Context& ctx) const {
  return JoinedLines(lines_, [&](const TRecognition& line) { return Utf8Of(ctx, line); });
}

std::string TReasonReport::EnglishUtf8(Context& ctx) const {
  const TArgumentText decoded = [&](const std::string& ansi) { return AnsiToUtf8(ctx, ansi); };
  return JoinedLines(lines_, [&](const TRecognition& line) { return EnglishOf(line, decoded); });
}

std::string TReasonReport::EnglishAnsi() const {
  const TArgumentText asIs = [](const std::string& ansi) { return ansi; };
  return JoinedLines(lines_, [&](const TRecognition& line) { return EnglishOf(line, asIs); });
}

std::string MessageUtf8(Context& ctx, std::string_view ansi) {
  return TReasonReport::Of(ansi).Utf8(ctx);
}

std::u16string MessageUtf16(Context& ctx, std::string_view ansi) {
  return Utf16FromUtf8(ctx, MessageUtf8(ctx, ansi));
}

}  // namespace lu::launcher::reasons
