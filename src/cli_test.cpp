/*
 * Tests `parse_cli` through its observable results: the exact help and version screens, the error
 * messages with their exit status and stream, the values built from accepted lines, and when
 * colour is applied. Helpers build the expected texts (`message`, `unexpected`, `hyphen_hint`,
 * `plain_screen`) so each case table stays short. `parse` prepends a program path to the words and
 * `exit_of` requires the line to end in the parser. Most tests loop over a table under
 * SCOPED_TRACE, which names the failing line. The last test runs the built program on a
 * pseudo-terminal to exercise `CliTerminal::from_environment`.
 */
#include "cli.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using Words = std::vector<std::string>;

// The top-level usage line, and the usage `message` uses unless a subcommand's own is given.
constexpr const char* kTopUsage = "vantor [OPTIONS] --port <PORT> <SUBCOMMAND>";

// Compared byte for byte. Subcommands appear alphabetically, with the parser's own `help` among
// them, not in `kSubcommands` order.
const std::string kTopScreen = R"(vantor 0.2.3
The Vantor CLI

USAGE:
    vantor [OPTIONS] --port <PORT> <SUBCOMMAND>

OPTIONS:
    -d, --debug          Show requests and responses exchanged with the modem
    -h, --help           Print help information
    -p, --port <PORT>    Set the serial port to use
    -V, --version        Print version information

SUBCOMMANDS:
    command                 Raw Command
    get-device-url          Get device URL
    get-identity            Get device identity
    get-info                Get Info
    help                    Print this message or the help of the given subcommand(s)
    identify                Identify device
    ping                    Ping modem
    read-status             Reads modem status
    request                 Request
    set-application-data    Set Application Data
    wait                    Wait for event
)";

// The screen of a subcommand that has nothing but the help switch.
std::string plain_screen(const std::string& name, const std::string& about) {
  // The first line ends in a space after the name, as every subcommand screen does, including the
  // literal ones below.
  return "vantor-" + name + " \n" + about + "\n\nUSAGE:\n    vantor " + name +
         "\n\nOPTIONS:\n    -h, --help    Print help information\n";
}

// The frame shared by every error: the body, a blank line, the usage of the subcommand where the
// problem arose, then the pointer to --help.
std::string message(const std::string& body, const std::string& usage = kTopUsage) {
  return "error: " + body + "\n\nUSAGE:\n    " + usage + "\n\nFor more information try --help\n";
}

std::string hyphen_hint(const std::string& word) {
  // Appears in the expected messages only for words starting with a hyphen, such as `-x`,
  // `--debug=1` or `-7`; `extra` and `xyzzy` get none.
  return "\n\n\tIf you tried to supply `" + word + "` as a value rather than a flag, use `-- " +
         word + "`";
}

std::string unexpected(const std::string& word) {
  // The body for a word with no place on the line; callers append suggestions and the hyphen hint
  // after it.
  return "Found argument '" + word + "' which wasn't expected, or isn't valid in this context";
}

// Listed in command-number order, not alphabetically, and including ids such as
// `request-connection` that have no subcommand of their own.
const std::string kPossibleIds =
    "[possible values: read-status, ping, get-identity, get-device-url, request-connection, "
    "close-connection, send-request, get-response, get-error, get-info, set-application-data, "
    "identify]";

// A well-formed UUID used wherever a model id must pass its check, so the case tests whatever
// follows it.
const std::string kUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::variant<Cli, CliExit> parse(const Words& words, const CliTerminal& terminal = {},
                                 const std::string& program = "vantor") {
  Words args{program};
  args.insert(args.end(), words.begin(), words.end());
  return parse_cli(args, terminal);
}

// The outcome of a command line that must end in the parser.
CliExit exit_of(const Words& words, const CliTerminal& terminal = {}) {
  // On an accepted line it records a failure and returns a default exit. The table loop then goes
  // on and reports the remaining cases too.
  auto parsed = parse(words, terminal);
  if (auto* exit = std::get_if<CliExit>(&parsed)) return *exit;
  ADD_FAILURE() << "the command line was accepted";
  return {};
}

std::string join(const Words& words) {
  // Joins the words with single spaces behind the program name; an empty list gives "vantor " with
  // a trailing space.
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return "vantor " + out;
}

// Status 0, standard output and the full top-level screen. This holds even when help comes before
// an unknown option, as in `--help --bogus`, or when `help` follows a repeated `--port`.
TEST(CliScreensTest, TopLevelScreenOnEveryHelpRoute) {
  const Words routes[] = {{"--help"},
                          {"-h"},
                          {"help"},
                          {"-d", "--help"},
                          {"-dh"},
                          {"-p", "x", "-h"},
                          {"--help", "--bogus"},
                          // Help still wins over an option that lacks its value or is repeated.
                          {"-p", "--help"},
                          {"-dp", "-h", "ping"},
                          {"-d", "-d", "-h"},
                          {"-p", "a", "--port=b", "help"}};
  for (const Words& words : routes) {
    SCOPED_TRACE(join(words));
    const CliExit exit = exit_of(words);
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(exit.to_stderr);
    EXPECT_EQ(exit.text, kTopScreen);
  }
}

// The same screen as for --help, but as an error: status 2 on standard error. `-p x --` counts as
// no subcommand, because nothing follows the separator.
TEST(CliScreensTest, MissingSubcommandShowsTopLevelScreenOnStandardError) {
  const Words lines[] = {{}, {"--port", "/dev/ttyUSB0"}, {"-d"}, {"-p", "x", "--"}};
  for (const Words& words : lines) {
    SCOPED_TRACE(join(words));
    const CliExit exit = exit_of(words);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_EQ(exit.text, kTopScreen);
  }
}

TEST(CliScreensTest, VersionOnTheTopLevelOnly) {
  // `-p -V` shows the version rather than reporting `--port` without its value, just as help wins
  // in the test above.
  const Words routes[] = {{"-V"},  {"--version"}, {"-p", "x", "-V", "ping"},
                          {"-dV"}, {"-p", "-V"},  {"-d", "-d", "--version"}};
  for (const Words& words : routes) {
    SCOPED_TRACE(join(words));
    const CliExit exit = exit_of(words);
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(exit.to_stderr);
    EXPECT_EQ(exit.text, "vantor 0.2.3\n");
  }
  // After a subcommand `-V` is undefined, so it is reported as unexpected, with the hyphen hint
  // and the subcommand's usage.
  EXPECT_EQ(exit_of({"-p", "x", "ping", "-V"}).text,
            message(unexpected("-V") + hyphen_hint("-V"), "vantor ping"));
}

TEST(CliScreensTest, EverySubcommandScreenOnBothHelpRoutes) {
  struct Case {
    std::string name;
    std::string screen;
  };
  // Only `request`, `set-application-data`, `command` and `wait` take arguments; the rest have
  // screens with nothing but the help switch.
  const Case cases[] = {
      {"read-status", plain_screen("read-status", "Reads modem status")},
      {"ping", plain_screen("ping", "Ping modem")},
      {"get-identity", plain_screen("get-identity", "Get device identity")},
      {"get-device-url", plain_screen("get-device-url", "Get device URL")},
      {"request", R"(vantor-request 
Request

USAGE:
    vantor request [OPTIONS] <REQUEST_PAYLOAD>

ARGS:
    <REQUEST_PAYLOAD>    The payload to send in hex form

OPTIONS:
    -h, --help    Print help information
    -t, --text    Parse payload and response as text
)"},
      {"get-info", plain_screen("get-info", "Get Info")},
      {"set-application-data", R"(vantor-set-application-data 
Set Application Data

USAGE:
    vantor set-application-data <MODEL_ID> <SCHEMA_VERSION>

ARGS:
    <MODEL_ID>          The model id in UUID form
    <SCHEMA_VERSION>    The schema version

OPTIONS:
    -h, --help    Print help information
)"},
      {"identify", plain_screen("identify", "Identify device")},
      {"command", R"(vantor-command 
Raw Command

USAGE:
    vantor command <ID> [PAYLOAD]

ARGS:
    <ID>         The command id to send [possible values: read-status, ping, get-identity,
                 get-device-url, request-connection, close-connection, send-request, get-response,
                 get-error, get-info, set-application-data, identify]
    <PAYLOAD>    A hex-encoded payload to send

OPTIONS:
    -h, --help    Print help information
)"},
      {"wait", R"(vantor-wait 
Wait for event

USAGE:
    vantor wait [OPTIONS]

OPTIONS:
    -h, --help                 Print help information
    -t, --timeout <TIMEOUT>    Time to wait for in milliseconds [default: 10000]
)"},
  };
  for (const Case& c : cases) {
    // Help after the name, `help` before it, and help after top-level options that would otherwise
    // need checking must all give the same screen.
    const std::vector<Words> routes = {{c.name, "--help"},
                                       {c.name, "-h"},
                                       {"help", c.name},
                                       {"-d", "-p", "/dev/x", c.name, "--help"}};
    for (const Words& words : routes) {
      SCOPED_TRACE(join(words));
      const CliExit exit = exit_of(words);
      EXPECT_EQ(exit.status, 0);
      EXPECT_FALSE(exit.to_stderr);
      EXPECT_EQ(exit.text, c.screen);
    }
  }
}

TEST(CliScreensTest, HelpSubcommandHasItsOwnScreen) {
  // The help subcommand's screen has no OPTIONS section and accepts any number of subcommand
  // names.
  const std::string screen = R"(vantor-help 
Print this message or the help of the given subcommand(s)

USAGE:
    vantor help [SUBCOMMAND]...

ARGS:
    <SUBCOMMAND>...    The subcommand whose help message to display
)";
  for (const Words& words : {Words{"help", "help"}, Words{"help", "--help"}, Words{"help", "-h"}}) {
    SCOPED_TRACE(join(words));
    const CliExit exit = exit_of(words);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.text, screen);
  }
}

TEST(CliScreensTest, ProgramNameInUsageLinesIsTheLastPathComponent) {
  // Usage lines take the last path component of argv[0]: "/opt/tools/vt" gives the title "vt-wait
  // " and the line "vt wait [OPTIONS]".
  auto parsed = parse({"wait", "--help"}, {}, "/opt/tools/vt");
  const std::string screen = std::get<CliExit>(parsed).text;
  EXPECT_EQ(screen.substr(0, screen.find('\n')), "vt-wait ");
  EXPECT_NE(screen.find("\n    vt wait [OPTIONS]\n"), std::string::npos);

  // Suggestions and the `--` retry hint use the shortened name as well, here "vt" from "./vt".
  parsed = parse({"pnig"}, {}, "./vt");
  EXPECT_EQ(std::get<CliExit>(parsed).text,
            message("The subcommand 'pnig' wasn't recognized\n\n\tDid you mean 'ping'?\n\n"
                    "If you believe you received this message in error, try re-running with "
                    "'vt -- pnig'",
                    "vt [OPTIONS] --port <PORT> <SUBCOMMAND>"));

  // The top-level screen and the version keep the tool's own name.
  parsed = parse({"--help"}, {}, "/opt/tools/vt");
  // 13 characters cover "vantor", a space, the five-character version and the newline, so the
  // title keeps the tool's name whatever argv[0] was.
  EXPECT_EQ(std::get<CliExit>(parsed).text.substr(0, 13), "vantor 0.2.3\n");
}

// Help ends the parse before the end-of-line checks, so a bad value, a missing port, an option
// lacking its value or a repeated switch on the same line does not prevent the screen.
TEST(CliScreensTest, HelpIsHonouredBeforeChecksMadeAtTheEnd) {
  const Words lines[] = {
      {"set-application-data", "not-a-uuid", "--help"},  // no port, bad value
      {"-p", "x", "wait", "-t", "abc", "-h"},
      {"command", "-h", "Ping"},
      {"-p", "x", "wait", "-t", "--help"},                // the option lacks its value
      {"-p", "x", "request", "-t", "--text", "x", "-h"},  // a switch given twice
  };
  for (const Words& words : lines) {
    SCOPED_TRACE(join(words));
    const CliExit exit = exit_of(words);
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(exit.to_stderr);
    EXPECT_EQ(exit.text.substr(0, 7), "vantor-");
  }
}

TEST(CliMessagesTest, EveryProblemIsReportedWithItsMessage) {
  struct Case {
    Words words;
    std::string text;
  };
  // Usage of the one subcommand with two required positionals, expected in every message that
  // arises inside it.
  const std::string sad_usage = "vantor set-application-data <MODEL_ID> <SCHEMA_VERSION>";
  // The check's reason for an invalid character, reused for "z" and for "z\t\"", whose offending
  // character is the same.
  const std::string uuid_char_reason =
      "invalid character: expected an optional prefix of `urn:uuid:` followed by "
      "[0-9a-fA-F-], found `z` at 1";
  // The cases show how hyphenated words are taken. `wait -t -5` counts as `--timeout` lacking its
  // value, because "-5" looks like a flag. `set-application-data UUID -7` reports "-7" as
  // unexpected. Only `-- -7` makes it a value, which then fails the check with "invalid digit".
  // Inside a subcommand, its missing arguments are reported before the top-level `--port`.
  const Case cases[] = {
      // Words with no place here.
      {{"ping", "--port", "x"},
       message(unexpected("--port") + hyphen_hint("--port"), "vantor ping")},
      {{"-p", "x", "ping", "-p", "y"},
       message(unexpected("-p") + hyphen_hint("-p"), "vantor ping")},
      {{"-p", "x", "ping", "extra"}, message(unexpected("extra"), "vantor ping")},
      {{"-p", "x", "command", "ping", "00", "extra"},
       message(unexpected("extra"), "vantor command <ID> [PAYLOAD]")},
      {{"-p", "x", "xyzzy"}, message(unexpected("xyzzy"))},
      {{"-p", "x", "-x", "ping"}, message(unexpected("-x") + hyphen_hint("-x"))},
      {{"-dx", "-p", "x", "ping"}, message(unexpected("-x") + hyphen_hint("-x"))},
      {{"--debug=1", "-p", "x", "ping"},
       message(unexpected("--debug=1") + hyphen_hint("--debug=1"))},
      {{"-p", "x", "--", "ping"}, message(unexpected("ping"))},
      {{"-p", "x", "--", "-d"}, message(unexpected("-d") + hyphen_hint("-d"))},
      {{"-p", "x", "set-application-data", kUuid, "-7"},
       message(unexpected("-7") + hyphen_hint("-7"), sad_usage)},
      // Mistyped subcommands.
      {{"-p", "x", "pnig"},
       message("The subcommand 'pnig' wasn't recognized\n\n\tDid you mean 'ping'?\n\nIf you "
               "believe you received this message in error, try re-running with 'vantor -- pnig'")},
      {{"hlep"},
       message("The subcommand 'hlep' wasn't recognized\n\n\tDid you mean 'help'?\n\nIf you "
               "believe you received this message in error, try re-running with 'vantor -- hlep'")},
      {{"-p", "x", "get-inf"},
       message("The subcommand 'get-inf' wasn't recognized\n\n\tDid you mean 'get-device-url' or "
               "'get-identity' or 'get-info'?\n\nIf you believe you received this message in "
               "error, try re-running with 'vantor -- get-inf'")},
      // Undefined long options, with the closest one.
      {{"--prot", "x", "ping"},
       message(unexpected("--prot") + "\n\n\tDid you mean '--port'?" + hyphen_hint("--prot"))},
      {{"--debgu=x", "ping"},
       message(unexpected("--debgu") + "\n\n\tDid you mean '--debug'?" + hyphen_hint("--debgu"))},
      {{"-p", "x", "wait", "--timout", "5"},
       message(unexpected("--timout") + "\n\n\tDid you mean '--timeout'?" + hyphen_hint("--timout"),
               "vantor wait [OPTIONS]")},
      {{"--timeout", "5", "-p", "x", "wait"},
       message(unexpected("--timeout") +
               "\n\n\tDid you mean to put '--timeout' after the subcommand 'wait'?" +
               hyphen_hint("--timeout"))},
      {{"--txt", "-p", "x", "request", "abc"},
       message(unexpected("--txt") +
               "\n\n\tDid you mean to put '--text' after the subcommand 'request'?" +
               hyphen_hint("--txt"))},
      // Only a subcommand named later on the line gets the hint.
      {{"--timeout", "5", "-p", "x", "ping"},
       message(unexpected("--timeout") + hyphen_hint("--timeout"))},
      // Missing required arguments: the subcommand's before the top level's.
      {{"ping"}, message("The following required arguments were not provided:\n    --port <PORT>")},
      {{"set-application-data"},
       message("The following required arguments were not provided:\n    <MODEL_ID>\n    "
               "<SCHEMA_VERSION>",
               sad_usage)},
      {{"set-application-data", kUuid},
       message("The following required arguments were not provided:\n    <SCHEMA_VERSION>",
               sad_usage)},
      {{"-p", "x", "request"},
       message("The following required arguments were not provided:\n    <REQUEST_PAYLOAD>",
               "vantor request [OPTIONS] <REQUEST_PAYLOAD>")},
      // Options without their value.
      {{"-p"}, message("The argument '--port <PORT>' requires a value but none was supplied")},
      {{"-dp"}, message("The argument '--port <PORT>' requires a value but none was supplied")},
      {{"-p", "-x", "ping"},
       message("The argument '--port <PORT>' requires a value but none was supplied")},
      {{"--port", "--debug", "ping"},
       message("The argument '--port <PORT>' requires a value but none was supplied")},
      {{"--port", "--", "ping"},
       message("The argument '--port <PORT>' requires a value but none was supplied")},
      {{"-p", "x", "wait", "--timeout"},
       message("The argument '--timeout <TIMEOUT>' requires a value but none was supplied",
               "vantor wait [OPTIONS]")},
      {{"-p", "x", "wait", "-t", "-5"},
       message("The argument '--timeout <TIMEOUT>' requires a value but none was supplied",
               "vantor wait [OPTIONS]")},
      // Met first, it is reported before what follows it, even a missing subcommand.
      {{"-p", "--debug"},
       message("The argument '--port <PORT>' requires a value but none was supplied")},
      {{"-p", "--", "x", "ping"},
       message("The argument '--port <PORT>' requires a value but none was supplied")},
      // Options and switches given twice.
      {{"-d", "-d", "-p", "x", "ping"},
       message("The argument '--debug' was provided more than once, but cannot be used multiple "
               "times")},
      {{"-dd", "-p", "x", "ping"},
       message("The argument '--debug' was provided more than once, but cannot be used multiple "
               "times")},
      {{"-p", "a", "--port=b", "ping"},
       message("The argument '--port <PORT>' was provided more than once, but cannot be used "
               "multiple times")},
      {{"-p", "x", "request", "-t", "--text", "abc"},
       message("The argument '--text' was provided more than once, but cannot be used multiple "
               "times",
               "vantor request [OPTIONS] <REQUEST_PAYLOAD>")},
      {{"-p", "x", "wait", "-t", "1", "--timeout", "1"},
       message("The argument '--timeout <TIMEOUT>' was provided more than once, but cannot be "
               "used multiple times",
               "vantor wait [OPTIONS]")},
      // Met first, a repetition is reported before what follows it, even a missing subcommand.
      {{"-d", "-d"},
       message("The argument '--debug' was provided more than once, but cannot be used multiple "
               "times")},
      {{"-p", "a", "-p", "b", "ping", "-V"},
       message("The argument '--port <PORT>' was provided more than once, but cannot be used "
               "multiple times")},
      {{"-p", "x", "-p"},
       message("The argument '--port <PORT>' was provided more than once, but cannot be used "
               "multiple times")},
      // Values that fail their check.
      {{"-p", "x", "set-application-data", kUuid, "4294967296"},
       message("Invalid value \"4294967296\" for '<SCHEMA_VERSION>': number too large to fit in "
               "target type",
               sad_usage)},
      {{"-p", "x", "set-application-data", kUuid, "--", "-7"},
       message("Invalid value \"-7\" for '<SCHEMA_VERSION>': invalid digit found in string",
               sad_usage)},
      {{"-p", "x", "set-application-data", kUuid, ""},
       message("Invalid value \"\" for '<SCHEMA_VERSION>': cannot parse integer from empty string",
               sad_usage)},
      {{"-p", "x", "set-application-data", "z", "1"},
       message("Invalid value \"z\" for '<MODEL_ID>': " + uuid_char_reason, sad_usage)},
      {{"-p", "x", "set-application-data", "{" + kUuid.substr(0, 35) + "}", "1"},
       message("Invalid value \"{" + kUuid.substr(0, 35) +
                   "}\" for '<MODEL_ID>': invalid group length in group 4: expected 12, found 11",
               sad_usage)},
      {{"-p", "x", "set-application-data", "z\t\"", "1"},
       message("Invalid value \"z\\t\\\"\" for '<MODEL_ID>': " + uuid_char_reason, sad_usage)},
      {{"-p", "x", "wait", "--timeout=1.5"},
       message("Invalid value \"1.5\" for '--timeout <TIMEOUT>': invalid digit found in string",
               "vantor wait [OPTIONS]")},
      {{"-p", "x", "wait", "-t="},
       message("Invalid value \"\" for '--timeout <TIMEOUT>': cannot parse integer from empty "
               "string",
               "vantor wait [OPTIONS]")},
      {{"-p", "x", "wait", "-t", "18446744073709551616"},
       message("Invalid value \"18446744073709551616\" for '--timeout <TIMEOUT>': number too "
               "large to fit in target type",
               "vantor wait [OPTIONS]")},
      // Command names.
      {{"-p", "x", "command", "Ping"},
       message("\"Ping\" isn't a valid value for '<ID>'\n\t" + kPossibleIds +
                   "\n\n\tDid you mean \"ping\"?",
               "vantor command <ID> [PAYLOAD]")},
      {{"-p", "x", "command", "get-inf", "00"},
       message("\"get-inf\" isn't a valid value for '<ID>'\n\t" + kPossibleIds +
                   "\n\n\tDid you mean \"get-info\"?",
               "vantor command <ID> [PAYLOAD]")},
      {{"-p", "x", "command", "zzz"},
       message("\"zzz\" isn't a valid value for '<ID>'\n\t" + kPossibleIds,
               "vantor command <ID> [PAYLOAD]")},
      // Words that are not UTF-8, wherever they stand.
      {{"-p", "\xff", "ping"}, message("Invalid UTF-8 was detected in one or more arguments")},
      {{"-p", "x", "pi\xc3"}, message("Invalid UTF-8 was detected in one or more arguments")},
      {{"-p", "x", "request", "\xed\xa0\x80"},
       message("Invalid UTF-8 was detected in one or more arguments",
               "vantor request [OPTIONS] <REQUEST_PAYLOAD>")},
      // The help subcommand with a name that is not a subcommand.
      {{"help", "wiat"},
       message("The subcommand 'wiat' wasn't recognized\n\n\tDid you mean 'wait'?\n\nIf you "
               "believe you received this message in error, try re-running with 'vantor -- wiat'",
               "vantor help [SUBCOMMAND]...")},
      {{"help", "wait", "extra"}, message(unexpected("extra"), "vantor help [SUBCOMMAND]...")},
  };
  // Every problem ends with status 2 on standard error and the exact message text.
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.words));
    const CliExit exit = exit_of(c.words);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_EQ(exit.text, c.text);
  }
}

// A short description of an accepted command line, for comparing with a table.
std::string describe(const Cli& cli) {
  // Port, an optional "debug" word, then a command-specific part, so a whole accepted `Cli`
  // compares as one string.
  std::string out = "port=" + cli.port + (cli.debug ? " debug " : " ");
  std::visit(
      [&out](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cli::Request>) {
          out += "request " + c.request_payload + (c.text ? " text" : "");
        } else if constexpr (std::is_same_v<T, cli::SetApplicationData>) {
          out += "set-application-data ";
          // Three bytes hold two hex digits and the terminator; "%02x" zero-pads, so the 16-byte
          // id always gives 32 digits.
          char hex[3];
          for (auto b : c.model_id) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            out += hex;
          }
          out += " " + std::to_string(c.schema_version);
        } else if constexpr (std::is_same_v<T, cli::Command>) {
          // The id is shown by number, not name, and an absent payload as "(none)" so it differs
          // from an empty one.
          out += "command " + std::to_string(number(c.id)) + " " + c.payload.value_or("(none)");
        } else if constexpr (std::is_same_v<T, cli::Wait>) {
          // Seconds and nanoseconds shown separately: 1500 ms is "1s+500000000".
          out += "wait " + std::to_string(c.timeout.secs) + "s+" + std::to_string(c.timeout.nanos);
        } else if constexpr (std::is_same_v<T, cli::ReadStatus>) {
          out += "read-status";
        } else if constexpr (std::is_same_v<T, cli::Ping>) {
          out += "ping";
        } else if constexpr (std::is_same_v<T, cli::GetIdentity>) {
          out += "get-identity";
        } else if constexpr (std::is_same_v<T, cli::GetDeviceUrl>) {
          out += "get-device-url";
        } else if constexpr (std::is_same_v<T, cli::GetInfo>) {
          out += "get-info";
        } else if constexpr (std::is_same_v<T, cli::Identify>) {
          out += "identify";
        }
      },
      cli.command);
  return out;
}

TEST(CliAcceptedTest, ValuesAreConvertedWhileParsing) {
  struct Case {
    Words words;
    std::string cli;
  };
  // The id of `kUuid` without hyphens. Each accepted UUID spelling below (braces, upper case,
  // `urn:uuid:`, bare digits) must decode to these same 16 bytes.
  const std::string bytes = "67e5504410b1426f9247bb680e5fe0c8";
  // A word after `-p` is always its value, even "ping", "-" or an empty word. So `-p ping ping`
  // sets the port to "ping". The largest timeout, 18446744073709551615 ms, splits into
  // 18446744073709551 s plus 615 ms, that is 615000000 ns.
  const Case cases[] = {
      {{"--port", "/dev/ttyUSB0", "read-status"}, "port=/dev/ttyUSB0 read-status"},
      {{"-p", "x", "ping"}, "port=x ping"},
      {{"-p", "x", "get-identity"}, "port=x get-identity"},
      {{"-p", "x", "get-device-url"}, "port=x get-device-url"},
      {{"-p", "x", "get-info"}, "port=x get-info"},
      {{"-p", "x", "identify"}, "port=x identify"},
      // Every way of giving the port and the debug switch.
      {{"-d", "-p", "/dev/a", "ping"}, "port=/dev/a debug ping"},
      {{"-dp", "/dev/a", "ping"}, "port=/dev/a debug ping"},
      {{"-dp/dev/a", "ping"}, "port=/dev/a debug ping"},
      {{"-p/dev/a", "--debug", "ping"}, "port=/dev/a debug ping"},
      {{"-p=/dev/a", "ping"}, "port=/dev/a ping"},
      {{"--port=/dev/a=b", "ping"}, "port=/dev/a=b ping"},
      {{"--port=", "ping"}, "port= ping"},
      {{"--port", "", "ping"}, "port= ping"},
      {{"--port=-x", "ping"}, "port=-x ping"},
      {{"-p-x", "ping"}, "port=-x ping"},
      {{"-p", "-", "ping"}, "port=- ping"},
      {{"-p", "ping", "ping"}, "port=ping ping"},
      {{"-p", "caf\xc3\xa9", "ping"}, "port=caf\xc3\xa9 ping"},
      // request
      {{"-p", "x", "request", "0a0b"}, "port=x request 0a0b"},
      {{"-p", "x", "request", "hi", "-t"}, "port=x request hi text"},
      {{"-p", "x", "request", "--text", "--", "-hi"}, "port=x request -hi text"},
      {{"-p", "x", "request", "--", "--help"}, "port=x request --help"},
      // set-application-data
      {{"-p", "x", "set-application-data", kUuid, "+7"},
       "port=x set-application-data " + bytes + " 7"},
      {{"-p", "x", "set-application-data", "{67E55044-10B1-426F-9247-BB680E5FE0C8}", "4294967295"},
       "port=x set-application-data " + bytes + " 4294967295"},
      {{"-p", "x", "set-application-data", "urn:uuid:" + kUuid, "0"},
       "port=x set-application-data " + bytes + " 0"},
      {{"-p", "x", "set-application-data", bytes, "1"},
       "port=x set-application-data " + bytes + " 1"},
      // command
      {{"-p", "x", "command", "ping"}, "port=x command 2 (none)"},
      {{"-p", "x", "command", "ping", "0A0b"}, "port=x command 2 0A0b"},
      {{"-p", "x", "command", "read-status", ""}, "port=x command 1 "},
      {{"-p", "x", "command", "identify", "abc"}, "port=x command 12 abc"},
      {{"-p", "x", "command", "--", "get-error", "-1"}, "port=x command 9 -1"},
      // wait
      {{"-p", "x", "wait"}, "port=x wait 10s+0"},
      {{"-p", "x", "wait", "-t", "1500"}, "port=x wait 1s+500000000"},
      {{"-p", "x", "wait", "-t1500"}, "port=x wait 1s+500000000"},
      {{"-p", "x", "wait", "--timeout=+0"}, "port=x wait 0s+0"},
      {{"-p", "x", "wait", "--timeout", "18446744073709551615"},
       "port=x wait 18446744073709551s+615000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.words));
    auto parsed = parse(c.words);
    // A rejected line fails with the parser's own text, which shows why it was rejected.
    if (auto* exit = std::get_if<CliExit>(&parsed)) FAIL() << exit->text;
    EXPECT_EQ(describe(std::get<Cli>(parsed)), c.cli);
  }
}

TEST(CliAcceptedTest, EveryCommandNameIsAccepted) {
  // Every name produced by `cli_name` must parse back to the same id through the `command`
  // subcommand's ID.
  for (const CommandId id : kAllCommands) {
    const std::string name(cli_name(id));
    SCOPED_TRACE(name);
    auto parsed = parse({"-p", "x", "command", name});
    ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
    EXPECT_EQ(std::get<cli::Command>(std::get<Cli>(parsed).command).id, id);
  }
}

// ---------------------------------------------------------------------------
// Colour

constexpr const char* kRed = "\x1b[1;31m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kReset = "\x1b[0m";

// Each helper wraps text in one style and a reset, matching byte for byte what the styled output
// is expected to contain.
std::string red(const std::string& s) { return kRed + s + kReset; }
std::string yellow(const std::string& s) { return kYellow + s + kReset; }
std::string green(const std::string& s) { return kGreen + s + kReset; }

// Both streams are terminals, TERM names a usable terminal and NO_COLOR is unset, so both stdout
// and stderr output are styled.
CliTerminal terminal_on_both() { return CliTerminal{true, true, "xterm-256color", false}; }

// In the frame only "error:" and "--help" are styled; each case styles its own body parts.
std::string coloured_message(const std::string& body, const std::string& usage) {
  return red("error:") + " " + body + "\n\nUSAGE:\n    " + usage + "\n\nFor more information try " +
         green("--help") + "\n";
}

// Offending words and values are styled as `yellow`, while suggestions, required arguments and the
// subcommand named in a hint are styled as `green`.
TEST(CliColourTest, MessagesColourTheirParts) {
  struct Case {
    Words words;
    std::string text;
  };
  const Case cases[] = {
      {{"-p", "x", "pnig"},
       coloured_message("The subcommand '" + yellow("pnig") +
                            "' wasn't recognized\n\n\tDid you mean '" + green("ping") +
                            "'?\n\nIf you believe you received this message in error, try "
                            "re-running with 'vantor -- pnig'",
                        kTopUsage)},
      {{"--timeout", "1", "-p", "x", "wait"},
       coloured_message("Found argument '" + yellow("--timeout") +
                            "' which wasn't expected, or isn't valid in this context\n\n\tDid you "
                            "mean to put '" +
                            green("--timeout") + "' after the subcommand '" + green("wait") + "'?" +
                            hyphen_hint("--timeout"),
                        kTopUsage)},
      {{"set-application-data"},
       coloured_message("The following required arguments were not provided:\n    " +
                            green("<MODEL_ID>") + "\n    " + green("<SCHEMA_VERSION>"),
                        "vantor set-application-data <MODEL_ID> <SCHEMA_VERSION>")},
      {{"-d", "-d"},
       coloured_message("The argument '" + yellow("--debug") +
                            "' was provided more than once, but cannot be used multiple times",
                        kTopUsage)},
      {{"-p", "x", "wait", "-t", "x"},
       coloured_message("Invalid value " + yellow("\"x\"") + " for '" +
                            yellow("--timeout <TIMEOUT>") + "': invalid digit found in string",
                        "vantor wait [OPTIONS]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.words));
    EXPECT_EQ(exit_of(c.words, terminal_on_both()).text, c.text);
  }
}

TEST(CliColourTest, HelpScreensColourHeadingsAndNames) {
  const std::string screen = exit_of({"--help"}, terminal_on_both()).text;
  // The version and about lines before the first heading carry no styling.
  EXPECT_EQ(screen.substr(0, screen.find(yellow("USAGE:"))), "vantor 0.2.3\nThe Vantor CLI\n\n");
  // Padding follows the visible width, not the escape sequences.
  EXPECT_NE(screen.find("\n" + yellow("OPTIONS:") + "\n    " + green("-d") + ", " +
                        green("--debug") + "          Show requests"),
            std::string::npos);
  EXPECT_NE(screen.find("    " + green("-p") + ", " + green("--port") + " " + green("<PORT>") +
                        "    Set the serial port to use\n"),
            std::string::npos);
  EXPECT_NE(screen.find("\n" + yellow("SUBCOMMANDS:") + "\n    " + green("command") +
                        "                 Raw Command\n"),
            std::string::npos);
}

TEST(CliColourTest, ColourOnlyWhereTheStreamIsATerminalWithAUsableTerm) {
  struct Case {
    const char* name;
    CliTerminal terminal;
    bool help_coloured;   // the help screen, on standard output
    bool error_coloured;  // a message, on standard error
  };
  // TERM unset or "dumb" disables colour on both streams, while an empty TERM still allows it.
  // NO_COLOR disables it on a terminal.
  const Case cases[] = {
      {"both terminals", {true, true, "xterm", false}, true, true},
      {"only stdout a terminal", {true, false, "xterm", false}, true, false},
      {"only stderr a terminal", {false, true, "xterm", false}, false, true},
      {"no terminal", {false, false, "xterm", false}, false, false},
      {"TERM unset", {true, true, std::nullopt, false}, false, false},
      {"TERM dumb", {true, true, "dumb", false}, false, false},
      {"TERM empty", {true, true, "", false}, true, true},
      {"NO_COLOR set", {true, true, "xterm", true}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "-h" writes help to standard output, "ping" without a port writes a message to standard
    // error, and an empty line writes the missing-subcommand screen to standard error. Together
    // they test each stream's decision separately.
    const bool help_coloured = exit_of({"-h"}, c.terminal).text.find('\x1b') != std::string::npos;
    const bool error_coloured =
        exit_of({"ping"}, c.terminal).text.find('\x1b') != std::string::npos;
    const bool missing_subcommand_coloured =
        exit_of({}, c.terminal).text.find('\x1b') != std::string::npos;
    EXPECT_EQ(help_coloured, c.help_coloured);
    EXPECT_EQ(error_coloured, c.error_coloured);
    EXPECT_EQ(missing_subcommand_coloured, c.error_coloured);  // that screen goes to stderr
  }
  // The version line is never coloured.
  EXPECT_EQ(exit_of({"-V"}, terminal_on_both()).text, "vantor 0.2.3\n");
}

// Runs the built program with standard output and standard error on a
// pseudo-terminal and returns what it wrote there.
std::string run_on_terminal(const Words& words, const std::vector<std::string>& environment) {
  int master = -1;
  int slave = -1;
  // Both stdout and stderr of the child go to the slave side, so both count as terminals;
  // everything they write is read back from the master.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return {};
  }
  // The strings in `args` and `env` must outlive execve, since `argv` and `envp` point into their
  // buffers.
  std::vector<std::string> args{VANTOR_BINARY};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Copied so `data()` gives writable pointers. Because execve receives `envp`, the child sees
  // only the given variables, not the test's own environment.
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(master);
    close(slave);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. `_exit` leaves at once, without running the parent's exit
    // handlers or buffered output in the child.
    _exit(127);
  }
  // The parent must close its slave descriptor, or reading the master would not report an end once
  // the child closes its side.
  close(slave);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // A 100 ms poll lets the loop re-check the 10-second deadline even when the program writes
    // nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has gone and the output is drained
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  // The terminal reports its end as the program closes it, which may be a
  // moment before the program has fully exited.
  int status = 0;
  pid_t reaped = 0;
  // Up to 500 tries of 10 ms, about 5 seconds, before the child is treated as stuck.
  for (int tries = 0; tries < 500 && (reaped = waitpid(pid, &status, WNOHANG)) == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (reaped == 0) {
    ADD_FAILURE() << "the program did not finish";
    // The stuck child is killed and reaped, so no process is left behind.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return out;
}

TEST(CliColourTest, TheProgramColoursForATerminal) {
  // The test is skipped, rather than failed, when the program file is not built or not executable.
  if (access(VANTOR_BINARY, X_OK) != 0) GTEST_SKIP() << "not built: " << VANTOR_BINARY;
  // The real environment path: stderr is a terminal, TERM is set and NO_COLOR is absent, so the
  // message is styled.
  const std::string coloured = run_on_terminal({"-p", "x", "pnig"}, {"TERM=xterm"});
  EXPECT_NE(coloured.find(red("error:") + " The subcommand '" + yellow("pnig") + "'"),
            std::string::npos)
      << coloured;
  // No words give the missing-subcommand screen on standard error, styled as well.
  const std::string help = run_on_terminal({}, {"TERM=xterm"});
  EXPECT_NE(help.find(yellow("USAGE:")), std::string::npos) << help;

  // NO_COLOR with an empty value still turns colour off, as in `from_environment`.
  const std::string plain = run_on_terminal({"-p", "x", "pnig"}, {"TERM=xterm", "NO_COLOR="});
  EXPECT_NE(plain.find("error: The subcommand 'pnig'"), std::string::npos) << plain;
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  // With no TERM at all, output on a terminal carries no styling.
  EXPECT_EQ(run_on_terminal({"-h"}, {}).find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace vantor
