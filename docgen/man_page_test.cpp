// The manual pages as built: they render without a single warning, and they
// document every option, subcommand, value and default of the definitions
// they were made from, and the README's failure lines.
#include "man_page.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli.hpp"
#include "manuals.hpp"
#include "options.hpp"
#include "process.hpp"

namespace vantor::docgen {
namespace {

using args::Arg;
using args::Command;

// VANTOR_SHARE_DIR is a compile-time definition pointing at the built share directory, so the
// tests read the pages as generated.
const std::string kManDir = std::string(VANTOR_SHARE_DIR) + "/man/man1/";

// Looks only in /usr/bin and /bin. An empty result means the tool is absent, and SetUp turns that
// into a skip.
std::string tool(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
  }
  return "";
}

// The page as plain text, as wide as needed to keep each line whole.
std::string rendered(const std::string& page) {
  // -P-cbou tells grotty to emit no escape sequences and no overstrikes, so bold and italics leave
  // plain text to search. -rLL=300n sets a 300-en line length so needles are not broken across
  // lines.
  const auto done =
      testing::run(tool("groff"), {"-man", "-Tascii", "-P-cbou", "-rLL=300n", kManDir + page});
  EXPECT_EQ(done.status, 0) << done.err;
  return done.out;
}

class ManPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tool("groff").empty() || tool("man").empty()) {
      GTEST_SKIP() << "groff and man are not installed (scripts/setup.sh installs them)";
    }
  }
};

TEST_F(ManPageTest, RenderWithoutWarnings) {
  for (const std::string page : {"vantor.1", "vantor-virtual-modem.1"}) {
    SCOPED_TRACE(page);
    // -ww turns on every warning, and -z discards the output, so only the exit status and standard
    // error are judged.
    const auto groff = testing::run(tool("groff"), {"-man", "-ww", "-Tutf8", "-z", kManDir + page});
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
    // As lintian checks an installed page: compressed, through man.
    const auto man = testing::run(tool("man"), {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                                                kManDir + page + ".gz"});
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
  }
}

// Every word by which the command line names something, with the values and
// defaults the page must give.
void expect_documented(const std::string& text, const Command& command) {
  for (const Arg& arg : command.args) {
    // The possible values, names, value name, help text and "Default: " line must all appear.
    // "Default: " matches the text that arg_body writes once fonts are stripped.
    std::vector<std::string> needles(arg.possible_values.begin(), arg.possible_values.end());
    if (arg.short_name != '\0') needles.push_back(std::string{'-', arg.short_name});
    if (!arg.long_name.empty()) needles.push_back("--" + std::string(arg.long_name));
    if (arg.takes_value()) needles.emplace_back(arg.value_name);
    if (!arg.help.empty()) needles.emplace_back(arg.help);
    if (arg.default_value) needles.push_back("Default: " + std::string(*arg.default_value));
    for (const std::string& needle : needles) {
      EXPECT_NE(text.find(needle), std::string::npos) << command.name << " " << arg.id << ": "
                                                      << needle;
    }
  }
  for (const Command& sub : command.subcommands) {
    // A subcommand name must start a line indented seven spaces, which is where groff puts a .TP
    // tag in this rendering.
    EXPECT_NE(text.find("\n       " + std::string(sub.name)), std::string::npos) << sub.name;
    EXPECT_NE(text.find(sub.about), std::string::npos) << sub.name;
    expect_documented(text, sub);
  }
}

TEST_F(ManPageTest, DocumentsEveryArgumentOfTheTool) {
  const std::string text = rendered("vantor.1");
  // This checks the same expanded definition that man_page renders, builtins included.
  expect_documented(text, args::with_builtins(cli_definition()).command());
  for (const char* needle :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SUBCOMMANDS", "EXIT STATUS", "ENVIRONMENT",
        "DIAGNOSTICS", "EXAMPLES", "SEE ALSO", "vantor-virtual-modem(1)", "NO_COLOR", "CLICOLOR",
        "CLICOLOR_FORCE", "TERM", "\n       0 ", "\n       1 ", "\n       2 ",
        "vantor [OPTIONS] --port PORT wait [OPTIONS]", "vantor help [SUBCOMMAND]..."}) {
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  }
}

TEST_F(ManPageTest, DocumentsEveryOptionOfTheVirtualModem) {
  const std::string text = rendered("vantor-virtual-modem.1");
  expect_documented(text, args::with_builtins(vmodem::definition()).command());
  for (const char* needle : {"SYNOPSIS", "vantor-virtual-modem [OPTIONS]", "EXIT STATUS",
                             "EXAMPLES", "vantor(1)", "hexadecimal after 0x"}) {
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  }
}

// Collapses each run of spaces, newlines and tabs into one space and drops leading blanks, so "a
// \n  b" becomes "a b". README cells then match text that the page wrapped or indented.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// Every failure the README lists reaches the page, cell by cell: the list is
// kept in one place.
TEST_F(ManPageTest, CarriesTheReadmeListOfFailures) {
  std::ifstream file(std::string(VANTOR_SOURCE_DIR) + "/README.md");
  const std::string readme{std::istreambuf_iterator<char>(file), {}};
  const auto section = readme_section(readme, "failures");
  ASSERT_TRUE(section) << section.error();
  const std::string text = squeezed(rendered("vantor.1"));
  std::size_t cells = 0;
  std::size_t start = 0;
  while (start < section->size()) {
    std::size_t end = section->find('\n', start);
    if (end == std::string::npos) end = section->size();
    const std::string line = section->substr(start, end - start);
    start = end + 1;
    // start already points past this line, so this checks whether the next line begins the "|---"
    // separator, which makes this line the header row. The separator itself fails the "| " test.
    const bool heading = section->compare(start, 4, "|---") == 0;
    if (line.rfind("| ", 0) != 0 || heading) continue;
    std::size_t from = 2;
    // Cells lie between "| " and " |", and from = bar + 3 steps over " | ". For "| a | b |" this
    // yields "a", then "b", then stops.
    for (std::size_t bar; (bar = line.find(" |", from)) != std::string::npos; from = bar + 3) {
      std::string cell = line.substr(from, bar - from);
      // Markdown backticks are removed, the ellipsis character becomes "...", and escaped "\|"
      // becomes "|", matching the ASCII rendering of the page.
      std::erase(cell, '`');
      for (std::size_t dots; (dots = cell.find("\u2026")) != std::string::npos;) {
        cell.replace(dots, std::string("\u2026").size(), "...");
      }
      std::size_t escaped;
      while ((escaped = cell.find("\\|")) != std::string::npos) cell.erase(escaped, 1);
      EXPECT_NE(text.find(squeezed(cell)), std::string::npos) << cell;
      ++cells;
    }
  }
  // Guards against a table that parsed to nothing, which would otherwise pass with no checks at
  // all.
  EXPECT_GT(cells, 0U);
}

TEST(ReadmeSectionTest, TakesTheTextBetweenItsMarkers) {
  const std::string readme =
      "intro\n<!-- manual: a -->\nfirst\n<!-- end manual: a -->\nbetween\n"
      "<!-- manual: a -->\nsecond\n<!-- end manual: a -->\n"
      "<!-- manual: b -->\nthird\n<!-- manual: b -->\nfourth\n<!-- end manual: b -->\n";
  // Blocks with the same name are joined with an empty line between them.
  EXPECT_EQ(readme_section(readme, "a").value(), "first\n\nsecond\n");
  // Section b fails because a second start marker arrives before the first block ends; section c
  // fails because it has no markers.
  EXPECT_FALSE(readme_section(readme, "b"));  // the first block never ended
  EXPECT_FALSE(readme_section(readme, "c"));
}

}  // namespace
}  // namespace vantor::docgen
