/*
 * Checks parse_options end to end through the real parser. One table holds accepted command lines,
 * each with a predicate on the resulting Options; another holds refused lines with the exact error
 * text expected; a third test reaches the help screen by -h and by --help. Each case runs under
 * SCOPED_TRACE, so a failure names the case it came from.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vantor::vmodem {
namespace {

// parse_options expects the whole argument list with the program path first, so one is put before
// each case's words.
std::variant<Options, OptionsExit> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/bin/vantor-virtual-modem");
  return parse_options(words);
}

TEST(OptionsTest, TakesEachOption) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::function<bool(const Options&)> check;
  };
  // Each case pairs the words after the program path with a predicate that the resulting Options
  // must satisfy.
  const std::vector<Case> cases = {
      {"defaults",
       {},
       [](const Options& o) {
         // With no words: nothing linked, no latency, an event every 1000 ms and the URL of
         // default_device().
         return !o.link && o.latency_ms == 0 && o.event_interval_ms == 1000U &&
                o.device.device_url == default_device().device_url;
       }},
      {"link", {"--link", "/tmp/modem"}, [](const Options& o) { return o.link == "/tmp/modem"; }},
      {"no unsolicited events",
       {"--event-interval", "0"},
       [](const Options& o) { return !o.event_interval_ms; }},
      {"identity in either case",
       {"--identity=00112233445566778899AABBCCDDEEff"},
       [](const Options& o) {
         // Mixed letter case decodes alike: byte 1 comes from "11" and byte 15 from "ff".
         return o.device.identity[1] == 0x11 && o.device.identity[15] == 0xff;
       }},
      {"url",
       {"--url", "https://x"},
       [](const Options& o) { return o.device.device_url == "https://x"; }},
      {"empty url", {"--url="}, [](const Options& o) { return o.device.device_url.empty(); }},
      {"firmware version, largest",
       {"--firmware-version", "4294967295"},
       [](const Options& o) { return o.device.firmware_version == 4294967295U; }},
      {"fail by name and by number, repeated",
       {"--fail", "get-info=4", "--fail=2=0x100", "--fail", "get-info=3"},
       [](const Options& o) {
         // The second get-info entry replaces the first, and "2=0x100" names command number 2,
         // which the test expects to be Ping, with status 256.
         return o.device.forced_status ==
                std::map<CommandId, std::uint16_t>{{CommandId::GetInfo, 3}, {CommandId::Ping, 256}};
       }},
      {"request error in hexadecimal",
       {"--request-error", "0x0201"},
       [](const Options& o) { return o.device.request_error == 0x0201; }},
      {"request error Ok",
       {"--request-error", "0"},
       [](const Options& o) { return o.device.request_error == 0; }},
      {"latency, the last one counts",
       {"--latency", "600", "--latency=0x32"},
       [](const Options& o) { return o.latency_ms == 50; }},
      {"event interval",
       {"--event-interval", "20"},
       [](const Options& o) { return o.event_interval_ms == 20U; }},
      {"events before answer",
       {"--events-before-answer", "3"},
       [](const Options& o) { return o.device.events_before_answer == 3; }},
      {"hang up at once",
       {"--hang-up-after", "0"},
       [](const Options& o) { return o.device.hang_up_after == 0U; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse(c.words);
    // When a line is refused, the parser's message is printed, so the failing case shows why.
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<OptionsExit>(parsed).text;
    EXPECT_TRUE(c.check(std::get<Options>(parsed)));
  }
}

// Every refusal, whatever its cause, must end with status 2 on standard error, the defaults of
// OptionsExit.
TEST(OptionsTest, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> words;
    const char* message;  // after "error: ", before the usage
  };
  // "-1" after --latency reads as an option, so the value counts as missing, while "--latency=-1"
  // reaches the check and fails on its sign; "0x" has no digits; "Ping=1" is expected to fail even
  // after "ping=1" was taken; 0 and 13 lie outside the command numbers; "0x10000" is one above
  // 65535.
  const std::vector<Case> cases = {
      {{"port"}, "Found argument 'port' which wasn't expected, or isn't valid in this context"},
      {{"-p"},
       "Found argument '-p' which wasn't expected, or isn't valid in this context\n\n\tIf you "
       "tried to supply `-p` as a value rather than a flag, use `-- -p`"},
      {{"--latenc", "5"},
       "Found argument '--latenc' which wasn't expected, or isn't valid in this context\n\n\tDid "
       "you mean '--latency'?\n\n\tIf you tried to supply `--latenc` as a value rather than a "
       "flag, use `-- --latenc`"},
      {{"--latency"}, "The argument '--latency <MS>' requires a value but none was supplied"},
      {{"--latency", "-1"}, "The argument '--latency <MS>' requires a value but none was supplied"},
      {{"--latency=-1"},
       "Invalid value \"-1\" for '--latency <MS>': expected a number from 0 to 3600000"},
      {{"--latency", "3600001"},
       "Invalid value \"3600001\" for '--latency <MS>': expected a number from 0 to 3600000"},
      {{"--latency", "0x"},
       "Invalid value \"0x\" for '--latency <MS>': expected a number from 0 to 3600000"},
      {{"--event-interval", "3600001"},
       "Invalid value \"3600001\" for '--event-interval <MS>': expected a number from 0 to "
       "3600000"},
      {{"--events-before-answer", "1001"},
       "Invalid value \"1001\" for '--events-before-answer <N>': expected a number from 0 to 1000"},
      {{"--firmware-version", "4294967296"},
       "Invalid value \"4294967296\" for '--firmware-version <N>': expected a number from 0 to "
       "4294967295"},
      {{"--hang-up-after", "+1"},
       "Invalid value \"+1\" for '--hang-up-after <N>': expected a number from 0 to 4294967295"},
      {{"--request-error", "0x10000"},
       "Invalid value \"0x10000\" for '--request-error <CODE>': expected a number from 0 to "
       "65535"},
      {{"--identity", "0011"},
       "Invalid value \"0011\" for '--identity <HEX>': expected 32 hexadecimal digits"},
      {{"--identity", "00112233445566778899aabbccddeegg"},
       "Invalid value \"00112233445566778899aabbccddeegg\" for '--identity <HEX>': expected 32 "
       "hexadecimal digits"},
      {{"--link="}, "Invalid value \"\" for '--link <PATH>': expected a path"},
      {{"--fail", "get-info"},
       "Invalid value \"get-info\" for '--fail <COMMAND=STATUS>...': expected COMMAND=STATUS"},
      {{"--fail", "ping=1", "--fail", "Ping=1"},
       "Invalid value \"Ping=1\" for '--fail <COMMAND=STATUS>...': unknown command (use a name "
       "such as get-info, or a number from 1 to 12)"},
      {{"--fail", "13=1"},
       "Invalid value \"13=1\" for '--fail <COMMAND=STATUS>...': unknown command (use a name such "
       "as get-info, or a number from 1 to 12)"},
      {{"--fail", "0=1"},
       "Invalid value \"0=1\" for '--fail <COMMAND=STATUS>...': unknown command (use a name such "
       "as get-info, or a number from 1 to 12)"},
      {{"--fail", "ping=65536"},
       "Invalid value \"ping=65536\" for '--fail <COMMAND=STATUS>...': status: expected a number "
       "from 0 to 65535"},
      {{"--url", std::string(65534, 'u')}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    auto parsed = parse(c.words);
    ASSERT_TRUE(std::holds_alternative<OptionsExit>(parsed));
    const OptionsExit& exit = std::get<OptionsExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.to_stderr);
    // A null message, as for the 65534-byte URL, leaves the wording unchecked; only status and
    // stream are tested.
    if (c.message != nullptr) {
      // The expected text wraps each message in the "error: " prefix and the usage block.
      EXPECT_EQ(exit.text, std::string("error: ") + c.message +
                               "\n\nUSAGE:\n    vantor-virtual-modem [OPTIONS]\n\nFor more "
                               "information try --help\n");
    }
  }
}

TEST(OptionsTest, HelpNamesEveryOptionOnStandardOutput) {
  // The short and the long spelling must both lead to the same help exit.
  for (const char* word : {"-h", "--help"}) {
    SCOPED_TRACE(word);
    // Help wins over a problem elsewhere on the line.
    auto parsed = parse({"--latency", "1", word, "--bogus"});
    ASSERT_TRUE(std::holds_alternative<OptionsExit>(parsed));
    const OptionsExit& exit = std::get<OptionsExit>(parsed);
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(exit.to_stderr);
    for (const char* option :
          {"--link <PATH>", "--identity <HEX>", "--url <TEXT>", "--firmware-version <N>",
          "--fail <COMMAND=STATUS>...", "--request-error <CODE>", "--latency <MS>",
          "--event-interval <MS>", "--events-before-answer <N>", "--hang-up-after <N>",
          "-h, --help", "-V, --version"}) {
      // Each option must show in its usage form; "..." after --fail's value marks it as
      // repeatable, and -h and -V come from the parser, not from the option table.
      EXPECT_NE(exit.text.find(option), std::string::npos) << option;
    }
  }
}

}  // namespace
}  // namespace vantor::vmodem
