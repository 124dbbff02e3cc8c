// The command-line splitter on any bytes, with and without double-byte
// characters (the first input byte chooses).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "run/command_line.h"

namespace {

using lu::fuzz::Require;

// Characters of a word: a lead byte takes the next byte with it. Words are
// built from whole characters of the line, so the same walk finds them again.
bool HasBareQuote(const lu::DbcsState& dbcs, const std::string& word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (dbcs.IsLead(static_cast<std::uint8_t>(word[i])) && i + 1 < word.size()) {
      ++i;
    } else if (word[i] == '"') {
      return true;
    }
  }
  return false;
}

// Every byte of the words comes from the line, in order: the splitter only
// drops bytes.
bool IsSubsequence(const std::vector<std::string>& words, std::string_view line) {
  std::size_t at = 0;
  for (const std::string& word : words) {
    for (const char byte : word) {
      at = line.find(byte, at);
      if (at == std::string_view::npos)
        return false;
      ++at;
    }
  }
  return true;
}

// Without any double quote the words are simply the runs of characters
// between blanks; a double-byte character is never a blank.
std::vector<std::string> BlankSeparatedWords(const lu::DbcsState& dbcs, std::string_view line) {
  line = line.substr(0, line.find('\0'));
  std::vector<std::string> words{""};
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::size_t length =
        dbcs.IsLead(static_cast<std::uint8_t>(line[i])) && i + 1 < line.size() ? 2 : 1;
    const bool blank = length == 1 && static_cast<std::uint8_t>(line[i]) <= 0x20;
    if (!blank) {
      if (!inWord && !words.back().empty())
        words.emplace_back();
      words.back().append(line.substr(i, length));
    }
    inWord = !blank;
    i += length - 1;
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const lu::DbcsState dbcs = (data[0] & 1) ? lu::DbcsState::Gbk() : lu::DbcsState::SingleByte();
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::vector<std::string> words = lu::SplitCommandLine(dbcs, line);
  Require(!words.empty(), "the program name is always a word");
  for (std::size_t i = 0; i < words.size(); ++i) {
    Require(!HasBareQuote(dbcs, words[i]), "no double quote reaches a word");
    Require(words[i].find('\0') == std::string::npos, "no NUL reaches a word");
    Require(i == 0 || !words[i].empty(), "arguments end at the first empty word");
  }
  Require(IsSubsequence(words, line), "the words are bytes of the line, in order");
  if (line.find('"') == std::string_view::npos) {
    Require(words == BlankSeparatedWords(dbcs, line), "without quotes, blanks alone split");
  }

  const bool runUpdate = words.size() == 2 && words[1] == "/run-update";
  Require(lu::IsRunUpdateCommandLine(dbcs, line) == runUpdate,
          "IsRunUpdateCommandLine agrees with the words");
  return 0;
}
