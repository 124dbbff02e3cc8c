// Every message text in the product's sources has a reason: each string
// literal that makes up a message is a piece of a fixed text of the table.
// The literals are read with a lexer of C++ tokens (comments, character
// literals and preprocessor lines skipped), so a new message fails here
// until the table holds it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/reasons/reason_table.h"

namespace lu::launcher::reasons {
namespace {

namespace fs = std::filesystem;

struct TLiteral {
  std::string Text;  // unescaped, UTF-8 as in the source
  int Line = 0;
  bool InThrow = false;  // between a "throw" and its ";"
};

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The string literals of a C++ source; a raw string literal fails the test,
// since this lexer does not read one.
std::vector<TLiteral> LiteralsOf(const std::string& source, const std::string& name) {
  std::vector<TLiteral> literals;
  bool inThrow = false;
  int line = 1;
  bool lineStart = true;
  for (std::size_t at = 0; at < source.size();) {
    const char c = source[at];
    if (c == '\n') {
      ++line;
      lineStart = true;
      ++at;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++at;
      continue;
    }
    if (lineStart && c == '#') {
      // A preprocessor line, continued by a backslash at its end.
      while (at < source.size() && !(source[at] == '\n' && source[at - 1] != '\\'))
        ++at;
      continue;
    }
    lineStart = false;
    if (source.compare(at, 2, "//") == 0) {
      at = source.find('\n', at);
      at = at == std::string::npos ? source.size() : at;
      continue;
    }
    if (source.compare(at, 2, "/*") == 0) {
      const std::size_t end = source.find("*/", at + 2);
      for (std::size_t i = at; i < end && i < source.size(); ++i)
        line += source[i] == '\n' ? 1 : 0;
      at = end == std::string::npos ? source.size() : end + 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      if (c == '"' && at > 0 && source[at - 1] == 'R') {
        ADD_FAILURE() << name << ":" << line << ": a raw string literal";
        return literals;
      }
      std::string text;
      std::size_t i = at + 1;
      for (; i < source.size() && source[i] != c; ++i) {
        if (source[i] != '\\') {
          text += source[i];
          continue;
        }
        const char escaped = source[++i];
        text += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
      }
      if (c == '"')
        literals.push_back({text, line, inThrow});
      at = i + 1;
      continue;
    }
    if (IsIdentifierChar(c)) {
      std::size_t end = at;
      while (end < source.size() && IsIdentifierChar(source[end]))
        ++end;
      if (source.compare(at, end - at, "throw") == 0)
        inThrow = true;
      at = end;
      continue;
    }
    if (c == ';')
      inThrow = false;
    ++at;
  }
  return literals;
}

bool HasNonAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return true;
  }
  return false;
}

bool HasWordBlank(const std::string& text) {
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == ' ' && IsIdentifierChar(text[i - 1]) && IsIdentifierChar(text[i + 1]))
      return true;
  }
  return false;
}

// Where the product writes its messages, and which of its literals are none.
const fs::path kSources = LU_SOURCE_DIR;
// The family's English members, raised far from a throw.
const std::set<std::string> kEnglishMessageFiles = {"src/core/failure/errors.h",
                                                    "src/core/support/file_errors.cpp"};
// Texts for a person, not outcomes: the help, the words of the status text.
const std::set<std::string> kTextsForAPerson = {"src/tool/tool_help.cpp",
                                                "src/tool/status_text.cpp"};
// The listings of prune and recover on stdout, each line a path.
const std::u8string_view kListingPieces[] = {u8"已删除：",   u8"已保留（含有其他文件）：",
                                             u8"共删除 ",    u8" 个任务目录\r\n",
                                             u8"已将 ",      u8" 放回 ",
                                             u8"，SHA-256 ", u8" 已校验\r\n"};

std::string Utf8(std::u8string_view text) {
  return std::string(text.begin(), text.end());
}

// The literals of this file are GBK; the sources' are UTF-8.
bool IsListingPiece(const std::string& literal) {
  for (const std::u8string_view piece : kListingPieces) {
    if (Utf8(piece) == literal)
      return true;
  }
  return false;
}

std::vector<fs::path> ProductSources() {
  std::vector<fs::path> files;
  for (const char* root : {"src/core", "src/launcher", "src/tool"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kSources / root)) {
      const fs::path relative = fs::relative(entry.path(), kSources);
      // The seam's own texts are the system's, not the product's messages.
      if (relative.string().rfind("src/core/platform", 0) == 0)
        continue;
      const std::string extension = entry.path().extension().string();
      if (entry.is_regular_file() && (extension == ".cpp" || extension == ".h"))
        files.push_back(relative);
    }
  }
  return files;
}

// A format's pieces between its conversions ("%08X" is a gap).
std::vector<std::string> PiecesOf(const std::string& literal) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '%') {
      pieces.back() += literal[i];
      continue;
    }
    while (i + 1 < literal.size() && !std::isalpha(static_cast<unsigned char>(literal[i + 1])))
      ++i;
    ++i;
    pieces.emplace_back();
  }
  std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
  return pieces;
}

bool IsPieceOfTheTable(const std::string& literal) {
  for (const auto& table : {ReasonTable(), FrameTable()}) {
    for (const TReason& reason : table) {
      for (const TPart& part : reason.Pattern) {
        if (part.Slot == TSlot::None && Utf8(part.Utf8).find(literal) != std::string::npos)
          return true;
      }
    }
  }
  return false;
}

TEST(ReasonCoverage, EveryMessageTextOfTheSourcesIsAPieceOfAReason) {
  std::size_t messages = 0;
  for (const fs::path& file : ProductSources()) {
    const std::string name = file.generic_string();
    if (kTextsForAPerson.contains(name))
      continue;
    std::ifstream in(kSources / file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (const TLiteral& literal : LiteralsOf(text.str(), name)) {
      const bool english =
          HasWordBlank(literal.Text) && (literal.InThrow || kEnglishMessageFiles.contains(name));
      if ((!HasNonAscii(literal.Text) && !english) || IsListingPiece(literal.Text))
        continue;
      ++messages;
      for (const std::string& piece : PiecesOf(literal.Text)) {
        EXPECT_TRUE(IsPieceOfTheTable(piece))
            << name << ":" << literal.Line << ": \"" << literal.Text
            << "\" is a message text that no reason holds: give it a row of the table of reasons";
      }
    }
  }
  // The sources were found and read: there are well over a hundred messages.
  EXPECT_GT(messages, 150u);
}

TEST(ReasonCoverage, TheLexerFindsLiteralsInThrowsAndSkipsComments) {
  const std::vector<TLiteral> literals = LiteralsOf(
      "#include \"a.h\"\n// \"comment\"\nchar q = '\"';\n/* \"block\" */\n"
      "throw E(\"x \\\"y\\\"\" + s);\nf(\"z\");\n",
      "sample");
  ASSERT_EQ(literals.size(), 2u);
  EXPECT_EQ(literals[0].Text, "x \"y\"");
  EXPECT_TRUE(literals[0].InThrow);
  EXPECT_EQ(literals[0].Line, 5);
  EXPECT_EQ(literals[1].Text, "z");
  EXPECT_FALSE(literals[1].InThrow);
}

// A fixed text as the guide shows it: "…" for a gap, line ends as " / ".
std::string GuideText(const TReason& reason) {
  std::string text;
  for (const TPart& part : reason.Pattern) {
    if (part.Slot != TSlot::None) {
      text += Utf8(u8"…");
      continue;
    }
    for (const char c : Utf8(part.Utf8)) {
      if (c == '\r')
        text += " / ";
      else if (c != '\n')
        text += c == '|' ? std::string("\\|") : std::string(1, c);
    }
  }
  return text;
}

std::string GuideTable() {
  std::string table = "| number | name | message | English |\n|---|---|---|---|\n";
  for (const TReason& reason : ReasonTable()) {
    std::string english(reason.English);
    for (std::size_t at = english.find('{'); at != std::string::npos; at = english.find('{', at))
      english.replace(at, 3, Utf8(u8"…"));
    table += "| " + std::to_string(reason.Number) + " | `" + std::string(reason.Name) + "` | " +
             GuideText(reason) + " | " + english + " |\n";
  }
  return table;
}

// The guide's table of reasons is this table; when they differ, the table
// the guide should hold is written to reason-table.md in the working
// directory, to be put in the guide.
TEST(ReasonCoverage, TheGuidesTableOfReasonsIsTheSourcesTable) {
  std::ifstream in(kSources / "docs/launcher-guide.md", std::ios::binary);
  std::stringstream guide;
  guide << in.rdbuf();
  const std::string text = guide.str();
  const std::string begin = "<!-- reasons: begin -->\n";
  const std::string end = "<!-- reasons: end -->";
  const std::size_t from = text.find(begin);
  const std::size_t to = text.find(end);
  ASSERT_NE(from, std::string::npos) << "the guide has no table of reasons";
  ASSERT_NE(to, std::string::npos);
  const std::string expected = GuideTable();
  if (text.substr(from + begin.size(), to - from - begin.size()) != expected) {
    std::ofstream("reason-table.md", std::ios::binary) << expected;
    ADD_FAILURE() << "the guide's table of reasons differs from the source's; the source's is "
                  << fs::absolute("reason-table.md");
  }
}

}  // namespace
}  // namespace lu::launcher::reasons
