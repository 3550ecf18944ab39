/*
 * Tests the argument parser through its public functions: the Jaro-Winkler measure behind
 * suggestions, the colour rule, and `parse` run against a small sample definition whose help
 * screens, usage lines, messages and matches are checked. Help screens and refusals both come back
 * as an `Exit`, so `exit_of` collects them and fails the test if a line is accepted. The last test
 * checks that a definition already expanded by `with_builtins` parses every line as the plain one
 * does, and that expanding it again adds nothing.
 */
#include "arg_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor::args {
namespace {

// Each pair is checked in both orders, because the measure must be symmetric. With the unbounded
// prefix, "abcdefgh"/"abcdefgx" has a Jaro value of (7/8 + 7/8 + 1) / 3 ≈ 0.9167 and a 7-character
// prefix, giving 0.9167 + 7 × 0.1 × 0.0833 = 0.975.
TEST(JaroWinklerTest, KnownSimilarities) {
  struct Case {
    const char* a;
    const char* b;
    double similarity;
  };
  // For "abcdefghijk"/"abcdefghijkl" the Jaro value is about 0.9722 and the prefix is 11, so
  // 0.9722 + 1.1 × 0.0278 would pass 1; the expected 1.0 shows the result is clamped.
  const Case cases[] = {
      {"", "", 1.0},
      {"", "ping", 0.0},
      {"a", "a", 1.0},
      {"a", "b", 0.0},
      {"ping", "ping", 1.0},
      {"xyz", "ping", 0.0},
      {"MARTHA", "MARHTA", 0.9611111111111111},
      {"DWAYNE", "DUANE", 0.84},
      {"DIXON", "DICKSONX", 0.8133333333333332},
      // The common prefix is not capped at four characters...
      {"abcdefgh", "abcdefgx", 0.975},
      // ...and the result never exceeds 1.
      {"abcdefghijk", "abcdefghijkl", 1.0},
      // Characters, not bytes.
      {"caf\xc3\xa9", "cafe", 0.8833333333333333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_NEAR(jaro_winkler(c.a, c.b), c.similarity, 1e-9);
    EXPECT_NEAR(jaro_winkler(c.b, c.a), c.similarity, 1e-9);
  }
}

// 0.8 is the suggestion threshold in the header, so these pairs pin down which typed words get a
// suggestion: a swap or a dropped letter does, an unrelated name does not.
TEST(JaroWinklerTest, ThresholdSeparatesNearMissesFromOtherWords) {
  EXPECT_GT(jaro_winkler("pnig", "ping"), 0.8);
  EXPECT_GT(jaro_winkler("timout", "timeout"), 0.8);
  EXPECT_LE(jaro_winkler("timeout", "port"), 0.8);
  EXPECT_LE(jaro_winkler("xyzzy", "wait"), 0.8);
}

// The arguments are, in order: whether the stream is a terminal, the value of TERM, and whether
// NO_COLOR is set; each false case breaks exactly one condition.
TEST(ColourRuleTest, NeedsATerminalAUsableTermAndNoNoColor) {
  EXPECT_TRUE(colour_applies(true, "xterm", false));
  EXPECT_FALSE(colour_applies(false, "xterm", false));
  EXPECT_FALSE(colour_applies(true, std::nullopt, false));
  EXPECT_FALSE(colour_applies(true, "dumb", false));
  EXPECT_FALSE(colour_applies(true, "xterm", true));
}

// A made-up program that exercises the layout rules the real one does not reach.
constexpr std::string_view kLongHelp =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
    "incididunt ut labore et dolore magna aliqua";

// Defined out of help order (v, a, A, only-long), so the screen's order can only come from
// `sorted_options`; "only-long" has no short name and lands between -h and -v because its long
// name starts with 'o'.
constexpr Arg kToolArgs[] = {
    {.kind = Arg::Kind::Switch,
     .id = "verbose",
     .short_name = 'v',
     .long_name = "verbose",
     .help = kLongHelp},
    {.kind = Arg::Kind::Switch,
     .id = "all",
     .short_name = 'a',
     .long_name = "all",
     .help = "Everything"},
    {.kind = Arg::Kind::Switch,
     .id = "big",
     .short_name = 'A',
     .long_name = "big",
     .help = "Upper case sorts after its lower case"},
    {.kind = Arg::Kind::Switch,
     .id = "only-long",
     .long_name = "only-long",
     .help = "Sorted by its long name"},
};

// Both subcommands define "timeout" and the top level does not, so a misplaced --timeout fits more
// than one subcommand and the hint has to choose one.
constexpr Arg kAlphaArgs[] = {
    {.kind = Arg::Kind::Option,
     .id = "timeout",
     .long_name = "timeout",
     .value_name = "MS",
     .help = "Alpha's"},
};

// "file" is an optional positional and "rest" a `multiple` last positional, which is what the
// usage line shows as [FILE] [REST]...
constexpr Arg kBetaArgs[] = {
    {.kind = Arg::Kind::Option,
     .id = "timeout",
     .long_name = "timeout",
     .value_name = "MS",
     .help = "Beta's"},
    {.kind = Arg::Kind::Positional, .id = "file", .value_name = "FILE", .help = "Optional"},
    {.kind = Arg::Kind::Positional,
     .id = "rest",
     .value_name = "REST",
     .help = "Any number",
     .multiple = true},
};

constexpr Command kToolSubcommands[] = {
    {.name = "alpha", .about = "First", .args = kAlphaArgs},
    {.name = "beta", .about = "Second", .args = kBetaArgs},
};

// The version gives the top level the -V switch, and the subcommands give it the "help"
// subcommand; both appear on the expected screen without being defined here.
constexpr Command kTool{.name = "tool",
                        .about = "A sample tool",
                        .version = "1.0",
                        .args = kToolArgs,
                        .subcommands = kToolSubcommands};

const Command& sample() { return kTool; }

// Uses no colour, so the texts compared are unstyled.
Exit exit_of(const std::vector<std::string>& args) {
  auto parsed = parse(sample(), args, Colour{});
  if (parsed) {
    ADD_FAILURE() << "accepted";
    return {};
  }
  return parsed.error();
}

// The help text of --verbose is longer than fits beside the 23-column option column, so it wraps
// and the rest of it is indented to that column.
TEST(HelpLayoutTest, SortsOptionsAndWrapsLongDescriptions) {
  const std::string expected = R"(tool 1.0
A sample tool

USAGE:
    tool [OPTIONS] <SUBCOMMAND>

OPTIONS:
    -a, --all          Everything
    -A, --big          Upper case sorts after its lower case
    -h, --help         Print help information
        --only-long    Sorted by its long name
    -v, --verbose      Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod
                       tempor incididunt ut labore et dolore magna aliqua
    -V, --version      Print version information

SUBCOMMANDS:
    alpha    First
    beta     Second
    help     Print this message or the help of the given subcommand(s)
)";
  EXPECT_EQ(exit_of({"tool", "--help"}).text, expected);
}

// Each line's length is measured up to its newline, on both the top-level screen and the "help
// beta" screen.
TEST(HelpLayoutTest, NoLineOfAnyScreenPassesColumn100) {
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"tool", "--help"}, {"tool", "help", "beta"}}) {
    SCOPED_TRACE(line.back());
    const std::string screen = exit_of(line).text;
    std::size_t start = 0;
    while (start < screen.size()) {
      const std::size_t end = screen.find('\n', start);
      EXPECT_LE(end - start, 100U) << screen.substr(start, end - start);
      start = end + 1;
    }
  }
}

TEST(HelpLayoutTest, UsageShowsOptionalAndRepeatedPositionals) {
  const std::string screen = exit_of({"tool", "beta", "-h"}).text;
  EXPECT_NE(screen.find("\n    tool beta [OPTIONS] [FILE] [REST]...\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\n    <REST>...    Any number\n"), std::string::npos) << screen;
}

// The option between "r1" and "r2" is taken as an option, not as a value of "rest", and "rest"
// still collects the values on both sides of it.
TEST(ParserTest, RepeatedPositionalTakesEveryRemainingValue) {
  auto parsed = parse(sample(), {"tool", "beta", "f", "r1", "--timeout", "5", "r2"}, Colour{});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
  const Matches& beta = *parsed->subcommand_matches;
  EXPECT_EQ(beta.value("file"), "f");
  EXPECT_EQ(beta.values.at("rest"), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(beta.value("timeout"), "5");
  EXPECT_FALSE(beta.has_switch("verbose"));
}

// The line names "beta" before "alpha", so beta is the subcommand the hint must name; alpha could
// also take --timeout.
TEST(ParserTest, OptionHintNamesTheEarliestSubcommandOnTheLine) {
  const std::string text = exit_of({"tool", "--timeout", "1", "beta", "alpha"}).text;
  EXPECT_NE(text.find("Did you mean to put '--timeout' after the subcommand 'beta'?"),
            std::string::npos)
      << text;
}

// With no program path at all, the usage line uses `definition.name`; the missing subcommand ends
// the run with status 2.
TEST(ParserTest, EmptyArgumentListShowsTheScreenUnderTheDefinitionsName) {
  const Exit exit = exit_of({});
  EXPECT_EQ(exit.status, 2);
  EXPECT_NE(exit.text.find("\n    tool [OPTIONS] <SUBCOMMAND>\n"), std::string::npos);
}

// An option given again: refused by default, every value kept when
// `multiple`, the last one kept when `overridable`.
TEST(ParserTest, RepeatedOptionsFollowTheirDefinition) {
  // The long name equals the id, so "--once" refers to the option with id "once".
  constexpr auto option = [](std::string_view id, bool multiple, bool overridable) {
    return Arg{.kind = Arg::Kind::Option,
               .id = id,
               .long_name = id,
               .value_name = "V",
               .multiple = multiple,
               .overridable = overridable};
  };
  // Static storage, because the `Command` only views this array and must not outlive it.
  static constexpr Arg kArgs[] = {option("once", false, false), option("all", true, false),
                                  option("last", false, true)};
  const Command command{.name = "tool", .args = kArgs};
  // "--all" keeps a then b, "--last" keeps only 2 although 1 came first, and "--once" given a
  // single time is accepted.
  auto parsed = parse(command,
                      {"tool", "--all", "a", "--last=1", "--all=b", "--last", "2", "--once", "x"},
                      Colour{});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
  EXPECT_EQ(parsed->values.at("all"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parsed->values.at("last"), (std::vector<std::string>{"2"}));
  auto refused = parse(command, {"tool", "--once", "x", "--once", "y"}, Colour{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text.find("'--once <V>' was provided more than once"),
            std::string::npos)
      << refused.error().text;
}

// The parser takes its own switches and subcommand as part of every
// definition. A definition that already holds them (written out for a manual
// page) is parsed as the plain one: they are not taken twice.
TEST(ParserTest, ExpandedDefinitionParsesEveryLineAsTheDefinitionDoes) {
  const Expanded expanded = with_builtins(sample());
  // The lines include refusals (the misspelt "alpah", "-v" given twice, a missing subcommand), so
  // error texts are compared as well as matches.
  const std::vector<std::vector<std::string>> lines = {
      {"tool", "beta", "f", "r1", "r2"},
      {"tool", "--verbose", "alpha", "--timeout", "3"},
      {"tool", "help", "beta"},
      {"tool", "beta", "--help"},
      {"tool", "--version"},
      {"tool", "alpah"},
      {"tool", "-v", "-v", "alpha"},
      {"tool"},
      {"tool", "beta", "f", "r1", "r2"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line.size() > 1 ? line[1] : "(nothing)");
    auto plain = parse(sample(), line, Colour{});
    // This coloured parse is compared with the plain one only on whether the line is accepted,
    // since styling changes the text.
    auto reused = parse(expanded.command(), line, Colour{true, true});
    auto reused_plain = parse(expanded.command(), line, Colour{});
    ASSERT_EQ(reused_plain.has_value(), plain.has_value());
    ASSERT_EQ(reused.has_value(), plain.has_value());
    if (!plain) {
      EXPECT_EQ(reused_plain.error().text, plain.error().text);
      EXPECT_EQ(reused_plain.error().status, plain.error().status);
      EXPECT_EQ(reused_plain.error().to_stderr, plain.error().to_stderr);
      continue;
    }
    EXPECT_EQ(reused_plain->values, plain->values);
    EXPECT_EQ(reused_plain->switches, plain->switches);
    EXPECT_EQ(reused_plain->subcommand, plain->subcommand);
  }
  // The parser's own switches and subcommand are written out once; expanding
  // again adds nothing.
  const Command& command = expanded.command();
  // The two added arguments are the help and version switches; the added subcommand is "help".
  EXPECT_EQ(command.args.size(), sample().args.size() + 2);
  EXPECT_EQ(command.subcommands.size(), sample().subcommands.size() + 1);
  // A subcommand has no version of its own, so only the help switch is added to it.
  EXPECT_EQ(command.subcommands.front().args.size(), sample().subcommands.front().args.size() + 1);
  EXPECT_EQ(command.subcommands.back().args.size(), 1U);  // "help" takes no switches
  // Expanding an expanded definition must give the same counts, otherwise the parser's own
  // switches would be listed twice.
  const Expanded again = with_builtins(command);
  EXPECT_EQ(again.command().args.size(), command.args.size());
  EXPECT_EQ(again.command().subcommands.size(), command.subcommands.size());
  EXPECT_EQ(again.command().subcommands.front().args.size(),
            command.subcommands.front().args.size());
}

}  // namespace
}  // namespace vantor::args
