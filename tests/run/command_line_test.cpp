#include "run/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace lu {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  const char* name;
  std::string line;
  Words gbk;         // words with code page 936
  Words singleByte;  // words with a single-byte code page
};
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name;
}

class SplitCommandLineCase : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineCase, CutsTheLineIntoWords) {
  EXPECT_EQ(SplitCommandLine(DbcsState::Gbk(), GetParam().line), GetParam().gbk);
  EXPECT_EQ(SplitCommandLine(DbcsState::SingleByte(), GetParam().line), GetParam().singleByte);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitCommandLineCase,
    testing::Values(
        SplitCase{"Plain", "p a b", {"p", "a", "b"}, {"p", "a", "b"}},
        SplitCase{"ControlBytesSeparate", " \t\x01p\x1F a\r\n", {"p", "a"}, {"p", "a"}},
        SplitCase{"QuotedBlanks",
                  "\"C:\\Program Files\\w.exe\" x",
                  {"C:\\Program Files\\w.exe", "x"},
                  {"C:\\Program Files\\w.exe", "x"}},
        SplitCase{"MixedStretches", "p a\"b c\"d", {"p", "ab cd"}, {"p", "ab cd"}},
        SplitCase{"AdjacentQuotesInsideAWord", "p a\"\"b\"\"\"c\"", {"p", "abc"}, {"p", "abc"}},
        SplitCase{"BackslashIsNoEscape", "p \"a\\\" b", {"p", "a\\", "b"}, {"p", "a\\", "b"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", "p \"a b", {"p", "a b"}, {"p", "a b"}},
        SplitCase{"EmptyPairBeforeAWordIsSkipped", "p \"\" \"\"a", {"p", "a"}, {"p", "a"}},
        SplitCase{"EmptyPairAtTheEnd", "p a \"\"", {"p", "a"}, {"p", "a"}},
        SplitCase{"LoneQuoteAtTheEnd", "p a \"", {"p", "a"}, {"p", "a"}},
        SplitCase{"EmptyLine", "", {""}, {""}},
        SplitCase{"NulEndsTheLine", std::string("p a\0b c", 7), {"p", "a"}, {"p", "a"}},
        // 0x81 is a lead byte in code page 936: the byte after it is part of
        // the character whatever its value.
        SplitCase{"TrailQuote", "\x81\" a", {"\x81\"", "a"}, {"\x81 a"}},
        SplitCase{"TrailBlank", "\x81 a b", {"\x81 a", "b"}, {"\x81", "a", "b"}},
        SplitCase{
            "TrailQuoteInsideQuotes", "p \"\x81\" b\"", {"p", "\x81\" b"}, {"p", "\x81", "b"}},
        SplitCase{"LeadByteAtTheEnd", "p \x81", {"p", "\x81"}, {"p", "\x81"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RunUpdateLineCase {
  const char* name;
  std::string line;
  bool accepted;
};
void PrintTo(const RunUpdateLineCase& c, std::ostream* os) {
  *os << c.name;
}

class RunUpdateCommandLine : public testing::TestWithParam<RunUpdateLineCase> {};

TEST_P(RunUpdateCommandLine, AcceptsOnlyTheOneArgument) {
  EXPECT_EQ(IsRunUpdateCommandLine(DbcsState::Gbk(), GetParam().line), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RunUpdateCommandLine,
    testing::Values(
        RunUpdateLineCase{"AsTheLauncherStartsIt",
                          "\"C:\\Game\\.login-update-1\\LoginUpdateWorker.exe\" /run-update", true},
        RunUpdateLineCase{"ArgumentQuotedWhole", "w.exe \"/run-update\"", true},
        RunUpdateLineCase{"ArgumentQuotedInPart", "w.exe /run\"-up\"date", true},
        RunUpdateLineCase{"ArgumentWithUnclosedQuote", "w.exe \"/run-update", true},
        RunUpdateLineCase{"EmptyQuotesAtTheEnd", "w.exe /run-update \"\"", true},
        RunUpdateLineCase{"TrailingBlanks", "w.exe /run-update \t ", true},
        RunUpdateLineCase{"DoubleByteNameWithQuoteTrail", "\x81\" /run-update", true},
        RunUpdateLineCase{"EmptyLine", "", false}, RunUpdateLineCase{"NoArgument", "w.exe", false},
        RunUpdateLineCase{"OnlyTheArgument", "/run-update", false},
        RunUpdateLineCase{"TwoArguments", "w.exe /run-update x", false},
        RunUpdateLineCase{"ArgumentTwice", "w.exe /run-update /run-update", false},
        RunUpdateLineCase{"UpperCase", "w.exe /RUN-UPDATE", false},
        RunUpdateLineCase{"Longer", "w.exe /run-update2", false},
        RunUpdateLineCase{"Shorter", "w.exe /run-updat", false},
        RunUpdateLineCase{"BlankInsideQuotes", "w.exe \"/run-update \"", false},
        RunUpdateLineCase{"UnquotedNameWithBlanks", "C:\\Program Files\\w.exe /run-update", false},
        RunUpdateLineCase{"DoubleByteNameWithBlankTrail", "\x81 /run-update", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lu
