// Recognising a message by the fixed texts of its reason, and what follows
// from that: the reason's number, its English words with the gaps filled in,
// and the message itself decoded right on any ANSI code page (the fixed
// texts are GBK whatever the code page, the gaps are in the code page).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reasons/reason_table.h"
#include "support/context.h"

namespace lu::launcher::reasons {

struct TRecognition;

struct TArgument {
  TSlot Slot = TSlot::Text;
  std::string Bytes;
  // The message inside a TSlot::Message gap, as recognised.
  std::vector<TRecognition> Inner;
};

// One message: the row of the table it matched (a reason or a frame around
// another message), or none.
struct TRecognition {
  const TReason* Row = nullptr;
  std::vector<TArgument> Arguments;
  std::string Text;

  // The reason: a frame's is that of the message inside it.
  int Number() const;
  std::string_view Name() const;
};

// A text of one or more messages joined by CR LF, as the transaction and
// the rollback join theirs.
class TReasonReport {
 public:
  static TReasonReport Of(std::string_view text);

  // kNoReason for an empty text.
  int FirstReason() const;
  std::string_view FirstName() const;
  // The reasons of the lines after the first.
  std::vector<int> FurtherReasons() const;
  const std::vector<TRecognition>& Lines() const { return lines_; }

  // The message in UTF-8: fixed texts as written, the gaps from the ANSI
  // code page.
  std::string Utf8(Context& ctx) const;
  // The English words, one line per message: in UTF-8, or with the gaps as
  // the ANSI bytes they are (for a console in the ANSI code page).
  std::string EnglishUtf8(Context& ctx) const;
  std::string EnglishAnsi() const;

 private:
  std::vector<TRecognition> lines_;
};

// A message (of LU_ERROR, a result's detail, the tool's output) for display.
std::string MessageUtf8(Context& ctx, std::string_view ansi);
std::u16string MessageUtf16(Context& ctx, std::string_view ansi);

// One line against the table; Row is null when nothing matches.
TRecognition RecogniseLine(std::string_view line);

}  // namespace lu::launcher::reasons
