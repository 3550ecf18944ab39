/*
 * Table-driven checks that roff_escape, roff_inline and roff_blocks give exactly the expected roff
 * for each input.
 */
#include "roff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor::docgen {
namespace {

TEST(RoffTest, EscapesPlainText) {
  // Covers escaped hyphens and backslashes, a named dash and ellipsis, é as a Unicode escape, a
  // tab turned into a space, and an invalid byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--port", "\\-\\-port"},
      {"C:\\dir", "C:\\edir"},
      {"caf\xc3\xa9 \xe2\x80\x94 ok\xe2\x80\xa6", "caf\\[u00E9] \\(em ok..."},
      {"a\tb", "a b"},
      {"\xff", "\\[uFFFD]"},  // invalid UTF-8 prints as the replacement character
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(roff_escape(text), expected) << text;
}

TEST(RoffTest, MarksUpInlineText) {
  // Spaced stars are no emphasis, a star inside code stays literal, and a lone backquote is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"run `vantor -d` now", "run \\fBvantor \\-d\\fR now"},
      {"an *emphasis* here", "an \\fIemphasis\\fR here"},
      {"2 * 3 * 4", "2 * 3 * 4"},
      {"`ttyUSB*` and ttyACM*", "\\fBttyUSB*\\fR and ttyACM*"},
      {"an odd ` quote", "an odd ` quote"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(roff_inline(text), expected) << text;
}

TEST(RoffTest, TurnsBlocksIntoMacros) {
  // Covers a leading dot guarded by "\&", item continuation, an escaped pipe in a cell, heading
  // labels in three columns, an empty code line, and a paragraph followed by an indented block.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"one\ntwo\n\n.three", ".PP\none two\n.PP\n\\&.three\n"},
      {"- first\n  more\n- second", ".IP \\(bu 2\nfirst more\n.IP \\(bu 2\nsecond\n"},
      {"| Status | Meaning |\n|---|---|\n| `1` | failed \\| late |\n",
       ".TP\n\\fB1\\fR\nfailed | late\n"},
      {"| Kind | Text | Try |\n|---|---|---|\n| a | b | c |\n",
       ".TP\na\n\\fIText:\\fR b\n.br\n\\fITry:\\fR c\n"},
      {"```\n.dot and \\ back\n\n```\n", ".PP\n.RS 4\n.nf\n\\&.dot and \\e back\n\\&\n.fi\n.RE\n"},
      {"text:\n\n    indented\n", ".PP\ntext:\n.PP\n.RS 4\n.nf\n\\&indented\n.fi\n.RE\n"},
  };
  for (const auto& [markup, expected] : cases) EXPECT_EQ(roff_blocks(markup), expected) << markup;
}

}  // namespace
}  // namespace vantor::docgen
