/*
 * Turns the process's argument list into either a `Cli` ready to run or a `CliExit` that ends the
 * run. The constant description `kVantor` (top-level options plus `kSubcommands`) goes to
 * `args::parse`. The name of the matched subcommand then picks, by position, a builder from
 * `kBuilds`, which turns the accepted values into the matching `CliCommand` alternative.
 * `kSubcommands`, `kBuilds` and the `CliCommand` variant must list the subcommands in the same
 * order. The `check` functions reject bad values during the parse, so the builders convert without
 * handling errors.
 */
#include "cli.hpp"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "arg_parser.hpp"
#include "decimal.hpp"
#include "uuid.hpp"
#include "version.hpp"

namespace vantor {

namespace {

using args::Arg;
using args::Command;
using args::Matches;

// Returns no message when the text parses as an unsigned 32-bit decimal, otherwise the decimal
// parser's reason. The parser places that reason in its invalid-value message: "4294967296" gives
// the too-large reason for `<SCHEMA_VERSION>`.
std::optional<std::string> check_u32(std::string_view value) {
  const auto parsed = decimal::parse_u32(value);
  if (parsed) return std::nullopt;
  return std::string(decimal::reason(parsed.error()));
}

// The 64-bit counterpart of `check_u32`, attached to `--timeout`, so a value up to
// 18446744073709551615 passes.
std::optional<std::string> check_u64(std::string_view value) {
  const auto parsed = decimal::parse_u64(value);
  if (parsed) return std::nullopt;
  return std::string(decimal::reason(parsed.error()));
}

// Unlike the decimal checks, the reason text comes from the UUID error object itself, which can
// name the offending character and its position, or a group length.
std::optional<std::string> check_uuid(std::string_view value) {
  const auto parsed = uuid::parse(value);
  if (parsed) return std::nullopt;
  return parsed.error().reason();
}

// What isatty(3) tells, asked the way it asks: whether `fd` has terminal
// settings. The port's own setup calls tcgetattr too, so a run binds one
// fewer function of the C library at start.
bool is_terminal(int fd) {
  // Zero-initialised only so the call has somewhere to write; a pipe, file or closed descriptor
  // makes tcgetattr fail, giving false.
  termios settings{};
  return ::tcgetattr(fd, &settings) == 0;
}

// Every command's command-line value, in command-number order.
constexpr std::array<std::string_view, kCommandCount> kCommandNames = [] {
  // Filled at compile time from `cli_name` of each entry of `kAllCommands`. It becomes the
  // `possible_values` of the `command` subcommand's ID, so every command name is accepted there
  // and nothing else is.
  std::array<std::string_view, kCommandCount> names{};
  for (std::size_t i = 0; i < kAllCommands.size(); ++i) names[i] = cli_name(kAllCommands[i]);
  return names;
}();

// The values below were checked by the parser, so the conversions cannot fail.
std::string text_of(const Matches& m, std::string_view id) { return m.value(id).value_or(""); }

// The first value of `id`, moved out of `m` rather than copied: a payload text
// can be as long as one argument can be (128 KiB).
std::optional<std::string> take_value(Matches& m, std::string_view id) {
  // An id that is absent or has no values gives nullopt. Otherwise the first value is moved out,
  // which leaves an emptied string in `m`, so each id should be taken once.
  const auto found = m.values.find(id);
  if (found == m.values.end() || found->second.empty()) return std::nullopt;
  return std::move(found->second.front());
}

CliCommand build_request(Matches& m) {
  // The payload is required, so `value_or("")` only guards; `--text` is kept as a flag and the
  // payload stays text here.
  return cli::Request{take_value(m, "request-payload").value_or(""), m.has_switch("text")};
}

CliCommand build_set_application_data(Matches& m) {
  cli::SetApplicationData data;
  // Both values passed their checks, so both conditions hold. A field would stay zero only if a
  // check and its converter disagreed.
  if (auto model_id = uuid::parse(text_of(m, "model-id"))) data.model_id = *model_id;
  if (auto version = decimal::parse_u32(text_of(m, "schema-version")))
    data.schema_version = *version;
  return data;
}

CliCommand build_command(Matches& m) {
  cli::Command command;
  // ID is limited to `kCommandNames`, so the lookup finds a command and the `ReadStatus` fallback
  // is not reached for an accepted line.
  command.id = command_from_cli_name(text_of(m, "id")).value_or(CommandId::ReadStatus);
  // An omitted PAYLOAD stays nullopt, which is kept apart from a given empty word: `command
  // read-status ""` yields an empty string, not nullopt.
  command.payload = take_value(m, "payload");
  return command;
}

CliCommand build_wait(Matches& m) {
  // `--timeout` has a default of "10000", so a value is always present and has passed `check_u64`.
  // For example, 1500 becomes a Duration of 1 s plus 500000000 ns.
  const auto millis = decimal::parse_u64(text_of(m, "timeout"));
  return cli::Wait{Duration::from_millis(millis ? *millis : 0)};
}

template <typename T>
CliCommand build_plain(Matches&) {
  return T{};
}

// The vantor command line, as constant data: a run parses against it without
// building anything first.

constexpr Arg kTopArgs[] = {
    {.kind = Arg::Kind::Option,
     .id = "port",
     .short_name = 'p',
     .long_name = "port",
     .value_name = "PORT",
     .help = "Set the serial port to use",
     .required = true,
     .value_hint = Arg::ValueHint::SerialPort,
     .details = "The path of the serial device, exactly as typed: "
                "`/dev/ttyUSB0`, `/dev/ttyACM0`, or a stable name under "
                "`/dev/serial/by-id/`; the run holds it alone. Or a port "
                "that a terminal server offers on another machine: "
                "`rfc2217://HOST:PORT` (telnet with the com-port control "
                "option) or `socket://HOST:PORT` (raw TCP), HOST being a "
                "name, an IPv4 address or an IPv6 address in brackets"},
    {.kind = Arg::Kind::Switch,
     .id = "debug",
     .short_name = 'd',
     .long_name = "debug",
     .help = "Show requests and responses exchanged with the modem",
     .details = "Each frame is shown as an annotated block on standard "
                "output, before the result line"},
};

// The positional is required, so `build_request` always receives a payload word. With no `check`,
// any word (including one starting with a hyphen after `--`) is accepted.
constexpr Arg kRequestArgs[] = {
    {.kind = Arg::Kind::Positional,
     .id = "request-payload",
     .value_name = "REQUEST_PAYLOAD",
     .help = "The payload to send in hex form",
     .required = true,
     .details = "Hexadecimal digits in either case, without separators; any "
                "text with `--text`"},
    {.kind = Arg::Kind::Switch,
     .id = "text",
     .short_name = 't',
     .long_name = "text",
     .help = "Parse payload and response as text",
     .details = "The payload is sent as its UTF-8 bytes, and the response "
                "must be UTF-8 text"},
};

// Both positionals carry checks, so a malformed UUID or an out-of-range version ends the parse
// with a message before any builder runs.
constexpr Arg kSetApplicationDataArgs[] = {
    {.kind = Arg::Kind::Positional,
     .id = "model-id",
     .value_name = "MODEL_ID",
     .help = "The model id in UUID form",
     .required = true,
     .check = check_uuid,
     .details = "32 hexadecimal digits in either case, alone, in groups of "
                "8-4-4-4-12 joined by hyphens, that form in braces, or after "
                "`urn:uuid:`"},
    {.kind = Arg::Kind::Positional,
     .id = "schema-version",
     .value_name = "SCHEMA_VERSION",
     .help = "The schema version",
     .required = true,
     .check = check_u32,
     .details = "A decimal number from 0 to 4294967295, with at most one "
                "leading `+`"},
};

constexpr Arg kCommandArgs[] = {
    {.kind = Arg::Kind::Positional,
     .id = "id",
     .value_name = "ID",
     .help = "The command id to send",
     .required = true,
     .possible_values = kCommandNames},
    {.kind = Arg::Kind::Positional,
     .id = "payload",
     .value_name = "PAYLOAD",
     .help = "A hex-encoded payload to send",
     .details = "Hexadecimal digits in either case, without separators; "
                "none sends an empty payload"},
};

// The default value makes `wait` without `-t` equal to 10000 ms; the check applies to given
// values.
constexpr Arg kWaitArgs[] = {
    {.kind = Arg::Kind::Option,
     .id = "timeout",
     .short_name = 't',
     .long_name = "timeout",
     .value_name = "TIMEOUT",
     .help = "Time to wait for in milliseconds",
     .default_value = "10000",
     .check = check_u64,
     .details = "A decimal number of milliseconds, with at most one leading "
                "`+`"},
};

// Listed in `CliCommand` order, as `kBuilds` is.
constexpr Command kSubcommands[] = {
    {.name = "read-status",
     .about = "Reads modem status",
     .details = "Prints `Status: ` and the three flags of the device's status word: "
                "`Network Connection`, `Response` and `Error`, each `true` or `false`"},
    {.name = "ping", .about = "Ping modem", .details = "Prints `Pong`"},
    {.name = "get-identity",
     .about = "Get device identity",
     .details = "Prints `Device Id: ` and the identity in lowercase hexadecimal"},
    {.name = "get-device-url",
     .about = "Get device URL",
     .details = "Prints `Device URL: ` and the URL as the device sent it"},
    {.name = "request",
     .about = "Request",
     .details = "Carries a network request through the device: opens a connection, "
                "sends the payload, waits up to 30 seconds for the device's event, "
                "fetches the response and closes the connection. Prints `Response: ` "
                "and the response in lowercase hexadecimal, or as text with `--text`; a "
                "request the device reports as failed ends with its request error",
     .args = kRequestArgs},
    {.name = "get-info",
     .about = "Get Info",
     .details = "Prints `Info: `, the firmware version and the uptime in milliseconds"},
    {.name = "set-application-data",
     .about = "Set Application Data",
     .details = "Sets the device's model id and schema version; prints `Done`",
     .args = kSetApplicationDataArgs},
    {.name = "identify",
     .about = "Identify device",
     .details = "Makes the device identify itself; prints "
                "`Identification`"},
    {.name = "command",
     .about = "Raw Command",
     .details = "Sends any command with an optional payload, and prints `Response: ` "
                "and the data of the device's answer in lowercase hexadecimal",
     .args = kCommandArgs},
    {.name = "wait",
     .about = "Wait for event",
     .details = "Waits for the device to send an event, and prints nothing; fails with "
                "a timeout when none comes in time",
     .args = kWaitArgs},
};

// How each subcommand's accepted values become a `CliCommand`, by position.
constexpr std::array<CliCommand (*)(Matches&), std::size(kSubcommands)> kBuilds = {
    build_plain<cli::ReadStatus>,
    build_plain<cli::Ping>,
    build_plain<cli::GetIdentity>,
    build_plain<cli::GetDeviceUrl>,
    build_request,
    build_plain<cli::GetInfo>,
    build_set_application_data,
    build_plain<cli::Identify>,
    build_command,
    build_wait,
};
// Only the counts are compared, so reordering one list without the other still compiles and builds
// the wrong command.
static_assert(kBuilds.size() == std::variant_size_v<CliCommand>);

constexpr Command kVantor{.name = "vantor",
                          .about = "The Vantor CLI",
                          .version = kVersion,
                          .args = kTopArgs,
                          .subcommands = kSubcommands};

}  // namespace

// A reference to constant static data, valid for the whole run.
const args::Command& cli_definition() { return kVantor; }

CliTerminal CliTerminal::from_environment() {
  CliTerminal terminal;
  terminal.stdout_is_tty = is_terminal(STDOUT_FILENO);
  terminal.stderr_is_tty = is_terminal(STDERR_FILENO);
  // An unset TERM stays nullopt, which is not the same as TERM set to an empty string.
  if (const char* term = std::getenv("TERM")) terminal.term = term;
  // Only presence counts: `NO_COLOR=` with an empty value still turns colour off.
  terminal.no_color = std::getenv("NO_COLOR") != nullptr;
  return terminal;
}

std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& args,
                                     const CliTerminal& terminal) {
  // Colour is decided per stream, because help screens go to standard output and messages to
  // standard error; either can be a terminal alone.
  const args::Colour colour{
      args::colour_applies(terminal.stdout_is_tty, terminal.term, terminal.no_color),
      args::colour_applies(terminal.stderr_is_tty, terminal.term, terminal.no_color)};
  auto parsed = args::parse(kVantor, args, colour);
  if (!parsed) {
    args::Exit& exit = parsed.error();
    // The text is moved out of the parser's error into the returned exit.
    return CliExit{exit.status, exit.to_stderr, std::move(exit.text)};
  }
  const Matches& top = *parsed;
  // The parser's own "help" subcommand ends the parse itself.
  for (std::size_t i = 0; i < kBuilds.size(); ++i) {
    // Matching is by name against the same index used for `kBuilds`, and only when the parser also
    // produced the subcommand's own matches.
    if (kSubcommands[i].name != top.subcommand || !top.subcommand_matches) continue;
    CliCommand command = kBuilds[i](*top.subcommand_matches);
    // `--port` is required at the top level, so `text_of` finds the value; the port string is
    // passed on exactly as typed.
    return Cli{text_of(top, "port"), top.has_switch("debug"), std::move(command)};
  }
  // The parser accepts a command line only with one of the subcommands above.
  return CliExit{2, true, "error: no subcommand was given\n"};
}

std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& args) {
  // Whether a line leads to an operation does not depend on colour, so the
  // terminal is looked at (and the line parsed again) only for a screen or a
  // message.
  auto parsed = parse_cli(args, CliTerminal{});
  // An accepted line carries no styled text, so the colourless result is already final.
  if (std::holds_alternative<Cli>(parsed)) return parsed;
  // Only exits (help, version, errors) are parsed a second time, with the real terminal, to get
  // their styled text.
  return parse_cli(args, CliTerminal::from_environment());
}

}  // namespace vantor
