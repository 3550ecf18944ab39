/*
 * Checks three things: the trace block layout in plain and styled form, the escape sequences each
 * style produces, and the environment rules that decide whether styling is used at all.
 */
#include "annotated_bytes.hpp"

#include <gtest/gtest.h>

namespace vantor {
namespace {

const std::string kEsc = "\x1b";

// The ReadStatus request shared by two tests: a four-byte command identifier column and an empty
// request column, which still gets a column as wide as its label.
std::vector<AnnotatedBytes> read_status_request() {
  return {AnnotatedBytes{{1, 0, 0, 0}, "Command Id", "ReadStatus"},
          AnnotatedBytes{{}, "Request", "0 bytes"}};
}

struct BlockCase {
  const char* name;
  const char* title;
  bool outgoing;
  std::vector<AnnotatedBytes> entries;
  std::string expected;
};

TEST(PrettyPrint, LaysOutAlignedColumns) {
  // Every expected block ends in a blank line and pads every column, the last included, with one
  // trailing space. An entry with no bytes pads the bytes line with spaces alone, so the empty
  // response data column is 9 spaces: 8 for "Response" and one separator.
  const BlockCase cases[] = {
      {"request with an empty payload", "Request", true, read_status_request(),
       "Request\n"
       "  Command Id Request \n"
       "> 01000000           \n"
       "  ReadStatus 0 bytes \n\n"},
      {"response with data",
       "Response",
       false,
       {AnnotatedBytes{{0, 0}, "Error Code", "Ok(())"},
        AnnotatedBytes{{5, 0, 0, 0}, "Response", "4 bytes"}},
       "Response\n"
       "  Error Code Response \n"
       "< 0000       05000000 \n"
       "  Ok(())     4 bytes  \n\n"},
      {"bytes wider than label and annotation",
       "Request",
       true,
       {AnnotatedBytes{{0xab, 0xcd, 0xef, 0x01, 0x23, 0x45}, "Request", "6 bytes"}},
       "Request\n"
       "  Request      \n"
       "> ABCDEF012345 \n"
       "  6 bytes      \n\n"},
      {"empty response data keeps a 9-space column",
       "Response",
       false,
       {AnnotatedBytes{{0, 0}, "Error Code", "Ok(())"}, AnnotatedBytes{{}, "Response", "0 bytes"}},
       "Response\n"
       "  Error Code Response \n"
       "< 0000                \n"
       "  Ok(())     0 bytes  \n\n"},
      {"event has no entries", "Event", false, {}, "Event\n  \n< \n  \n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_block(c.title, c.outgoing, c.entries, false), c.expected);
  }
}

TEST(PrettyPrint, StylesEveryPieceButThePadding) {
  const std::string black = kEsc + "[30m", bold = kEsc + "[1m", reset = kEsc + "[0m";
  // The padding stays outside every escape sequence: the three spaces after the last byte and the
  // eight filling the empty request column are plain.
  const std::string expected =
      bold + "Request" + reset + "\n" +
      // The bold labels line carries its bold on after each coloured label.
      bold + "  " + black + "Command Id" + reset + bold + " " + black + "Request" + reset + bold +
      " " + reset + "\n" +
      // The marker and every byte are styled on their own.
      black + "> " + reset + black + "01" + reset + black + "00" + reset + black + "00" + reset +
      black + "00" + reset + "   " + "        " + "\n" + "  " + black + "ReadStatus" + reset + " " +
      black + "0 bytes" + reset + " \n\n";
  EXPECT_EQ(format_block("Request", true, read_status_request(), true), expected);
}

TEST(Style, EscapeSequences) {
  using style::BasicColor;
  using style::Color;
  // Basic colours map to SGR codes 30 to 37, bright ones to 90 to 97, and an RGB colour to
  // 38;2;r;g;b; bold prefixes 1. Rendering with styling off returns the text unchanged.
  EXPECT_EQ((style::Style{false, Color::of(BasicColor::Black)}.escape()), kEsc + "[30m");
  EXPECT_EQ((style::Style{false, Color::of(BasicColor::White)}.escape()), kEsc + "[37m");
  EXPECT_EQ((style::Style{false, Color::bright(BasicColor::Red)}.escape()), kEsc + "[91m");
  EXPECT_EQ((style::Style{true, Color::rgb(1, 2, 3)}.escape()), kEsc + "[1;38;2;1;2;3m");
  EXPECT_EQ((style::Style{true, std::nullopt}.escape()), kEsc + "[1m");
  EXPECT_EQ(style::render("x", style::Style{true, std::nullopt}, false), "x");
}

TEST(Style, DecisionFollowsTheEnvironment) {
  struct Case {
    const char* name;
    style::Environment env;
    bool rendered;
  };
  const std::optional<std::string> unset;
  // The fields run CLICOLOR_FORCE, NO_COLOR, CLICOLOR, then whether the stream is a terminal. A
  // forcing value other than "0", even an empty one, wins over everything. Otherwise any set
  // NO_COLOR forbids styling, CLICOLOR=0 forbids it, and the terminal decides the rest.
  const Case cases[] = {
      {"terminal, nothing set", {unset, unset, unset, true}, true},
      {"pipe, nothing set", {unset, unset, unset, false}, false},
      {"NO_COLOR empty", {unset, "", unset, true}, false},
      {"NO_COLOR=0 still forbids", {unset, "0", unset, true}, false},
      {"CLICOLOR=0", {unset, unset, "0", true}, false},
      {"CLICOLOR=1 on a terminal", {unset, unset, "1", true}, true},
      {"CLICOLOR=1 on a pipe", {unset, unset, "1", false}, false},
      {"CLICOLOR_FORCE=1 on a pipe despite NO_COLOR", {"1", "", unset, false}, true},
      {"CLICOLOR_FORCE empty forces", {"", unset, "0", false}, true},
      {"CLICOLOR_FORCE=0 falls through to NO_COLOR", {"0", "", unset, true}, false},
      {"CLICOLOR_FORCE=0 falls through to the terminal", {"0", unset, unset, true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(style::should_render(c.env), c.rendered);
  }
}

}  // namespace
}  // namespace vantor
