#include "run/command_line.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace lu {

namespace {

constexpr char kQuote = '"';
constexpr std::uint8_t kLastBlank = 0x20;

class WordReader {
 public:
  // The system holds the command line as a NUL-terminated string.
  WordReader(const DbcsState& dbcs, std::string_view line)
      : dbcs_(dbcs), line_(line.substr(0, line.find('\0'))) {}

  std::string Next() {
    SkipToWord();
    std::string word;
    while (!AtEnd() && ByteAt(pos_) > kLastBlank) {
      if (line_[pos_] == kQuote) {
        ++pos_;
        while (!AtEnd() && line_[pos_] != kQuote)
          TakeCharacter(word);
        if (!AtEnd())
          ++pos_;
      } else {
        TakeCharacter(word);
      }
    }
    return word;
  }

 private:
  bool AtEnd() const { return pos_ >= line_.size(); }
  std::uint8_t ByteAt(std::size_t pos) const { return static_cast<std::uint8_t>(line_[pos]); }

  // Blanks and control bytes, and a pair of quotes that would open an empty
  // word, come before a word.
  void SkipToWord() {
    for (;;) {
      while (!AtEnd() && ByteAt(pos_) <= kLastBlank)
        ++pos_;
      if (pos_ + 1 < line_.size() && line_[pos_] == kQuote && line_[pos_ + 1] == kQuote) {
        pos_ += 2;
      } else {
        return;
      }
    }
  }

  // A double-byte character is taken whole, so that its second byte is never
  // read as a quote or a blank.
  void TakeCharacter(std::string& word) {
    const std::size_t length = dbcs_.IsLead(ByteAt(pos_)) && pos_ + 1 < line_.size() ? 2 : 1;
    word.append(line_, pos_, length);
    pos_ += length;
  }

  const DbcsState& dbcs_;
  std::string_view line_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::string> SplitCommandLine(const DbcsState& dbcs, std::string_view commandLine) {
  WordReader reader(dbcs, commandLine);
  std::vector<std::string> words{reader.Next()};
  for (std::string word = reader.Next(); !word.empty(); word = reader.Next()) {
    words.push_back(std::move(word));
  }
  return words;
}

bool IsRunUpdateCommandLine(const DbcsState& dbcs, std::string_view commandLine) {
  const std::vector<std::string> words = SplitCommandLine(dbcs, commandLine);
  return words.size() == 2 && words[1] == "/run-update";
}

}  // namespace lu
