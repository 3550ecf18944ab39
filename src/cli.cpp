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

std::optional<std::string> check_u32(std::string_view value) {
  const auto parsed = decimal::parse_u32(value);
  if (parsed) return std::nullopt;
  return std::string(decimal::reason(parsed.error()));
}

std::optional<std::string> check_u64(std::string_view value) {
  const auto parsed = decimal::parse_u64(value);
  if (parsed) return std::nullopt;
  return std::string(decimal::reason(parsed.error()));
}

std::optional<std::string> check_uuid(std::string_view value) {
  const auto parsed = uuid::parse(value);
  if (parsed) return std::nullopt;
  return parsed.error().reason();
}

// What isatty(3) tells, asked the way it asks: whether `fd` has terminal
// settings. The port's own setup calls tcgetattr too, so a run binds one
// fewer function of the C library at start.
bool is_terminal(int fd) {
  termios settings{};
  return ::tcgetattr(fd, &settings) == 0;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  names.reserve(kAllCommands.size());
  for (const CommandId id : kAllCommands) names.push_back(cli_name(id));
  return names;
}

// The arguments of a command, with room for the parser's own switches (help,
// and version at the top), which are added to every command before parsing.
std::vector<Arg> args_of(std::initializer_list<Arg> list) {
  std::vector<Arg> args;
  args.reserve(list.size() + 2);
  args.insert(args.end(), list);
  return args;
}

// The values below were checked by the parser, so the conversions cannot fail.
std::string text_of(const Matches& m, std::string_view id) { return m.value(id).value_or(""); }

// The first value of `id`, moved out of `m` rather than copied: a payload text
// can be as long as one argument can be (128 KiB).
std::optional<std::string> take_value(Matches& m, std::string_view id) {
  const auto found = m.values.find(id);
  if (found == m.values.end() || found->second.empty()) return std::nullopt;
  return std::move(found->second.front());
}

CliCommand build_request(Matches& m) {
  return cli::Request{take_value(m, "request-payload").value_or(""), m.has_switch("text")};
}

CliCommand build_set_application_data(Matches& m) {
  cli::SetApplicationData data;
  if (auto model_id = uuid::parse(text_of(m, "model-id"))) data.model_id = *model_id;
  if (auto version = decimal::parse_u32(text_of(m, "schema-version")))
    data.schema_version = *version;
  return data;
}

CliCommand build_command(Matches& m) {
  cli::Command command;
  command.id = command_from_cli_name(text_of(m, "id")).value_or(CommandId::ReadStatus);
  command.payload = take_value(m, "payload");
  return command;
}

CliCommand build_wait(Matches& m) {
  const auto millis = decimal::parse_u64(text_of(m, "timeout"));
  return cli::Wait{Duration::from_millis(millis ? *millis : 0)};
}

template <typename T>
CliCommand build_plain(Matches&) {
  return T{};
}

// A subcommand's definition and how its accepted values become a `CliCommand`.
struct Subcommand {
  Command definition;
  CliCommand (*build)(Matches&);
};

// The vantor command line. Subcommands are listed in `CliCommand` order.
struct Definition {
  Command top;  // the program with its top-level options
  // An array rather than a vector, so that each subcommand is built in place
  // instead of copied out of an initializer list.
  std::array<Subcommand, std::variant_size_v<CliCommand>> subcommands;
};

// Builds the definition afresh; a run of the program builds it once (`parsing`).
Definition make_definition() {
  return Definition{
      .top = {.name = "vantor",
              .about = "The Vantor CLI",
              .version = kVersion,
              .args = args_of({{.kind = Arg::Kind::Option,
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
                                   "output, before the result line"}})},
      .subcommands = {{
          {{.name = "read-status",
            .about = "Reads modem status",
            .details = "Prints `Status: ` and the three flags of the device's status word: "
                       "`Network Connection`, `Response` and `Error`, each `true` or `false`"},
           build_plain<cli::ReadStatus>},
          {{.name = "ping", .about = "Ping modem", .details = "Prints `Pong`"},
           build_plain<cli::Ping>},
          {{.name = "get-identity",
            .about = "Get device identity",
            .details = "Prints `Device Id: ` and the identity in lowercase hexadecimal"},
           build_plain<cli::GetIdentity>},
          {{.name = "get-device-url",
            .about = "Get device URL",
            .details = "Prints `Device URL: ` and the URL as the device sent it"},
           build_plain<cli::GetDeviceUrl>},
          {{.name = "request",
            .about = "Request",
            .details = "Carries a network request through the device: opens a connection, "
                       "sends the payload, waits up to 30 seconds for the device's event, "
                       "fetches the response and closes the connection. Prints `Response: ` "
                       "and the response in lowercase hexadecimal, or as text with `--text`; a "
                       "request the device reports as failed ends with its request error",
            .args = args_of({{.kind = Arg::Kind::Positional,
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
                                 "must be UTF-8 text"}})},
           build_request},
          {{.name = "get-info",
            .about = "Get Info",
            .details = "Prints `Info: `, the firmware version and the uptime in milliseconds"},
           build_plain<cli::GetInfo>},
          {{.name = "set-application-data",
            .about = "Set Application Data",
            .details = "Sets the device's model id and schema version; prints `Done`",
            .args = args_of({{.kind = Arg::Kind::Positional,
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
                                 "leading `+`"}})},
           build_set_application_data},
          {{.name = "identify",
            .about = "Identify device",
            .details = "Makes the device identify itself; prints "
                       "`Identification`"},
           build_plain<cli::Identify>},
          {{.name = "command",
            .about = "Raw Command",
            .details = "Sends any command with an optional payload, and prints `Response: ` "
                       "and the data of the device's answer in lowercase hexadecimal",
            .args = args_of({{.kind = Arg::Kind::Positional,
                      .id = "id",
                      .value_name = "ID",
                      .help = "The command id to send",
                      .required = true,
                      .possible_values = command_names()},
                     {.kind = Arg::Kind::Positional,
                      .id = "payload",
                      .value_name = "PAYLOAD",
                      .help = "A hex-encoded payload to send",
                      .details = "Hexadecimal digits in either case, without separators; "
                                 "none sends an empty payload"}})},
           build_command},
          {{.name = "wait",
            .about = "Wait for event",
            .details = "Waits for the device to send an event, and prints nothing; fails with "
                       "a timeout when none comes in time",
            .args = args_of({{.kind = Arg::Kind::Option,
                      .id = "timeout",
                      .short_name = 't',
                      .long_name = "timeout",
                      .value_name = "TIMEOUT",
                      .help = "Time to wait for in milliseconds",
                      .default_value = "10000",
                      .check = check_u64,
                      .details = "A decimal number of milliseconds, with at most one leading "
                                 "`+`"}})},
           build_wait},
      }}};
}

using Build = CliCommand (*)(Matches&);

// The program's command: the top level with the subcommands of `definition`
// moved in, their builders appended to `builds` (when given) in the same order.
Command program_of(Definition definition, std::vector<Build>* builds) {
  Command root = std::move(definition.top);
  // With room for the parser's own "help" subcommand, added last.
  root.subcommands.reserve(definition.subcommands.size() + 1);
  if (builds) builds->reserve(definition.subcommands.size());
  for (Subcommand& sub : definition.subcommands) {
    root.subcommands.push_back(std::move(sub.definition));
    if (builds) builds->push_back(sub.build);
  }
  return root;
}

// What parsing needs, built once: the definition ready for the parser, and the
// builder of each of its subcommands by position.
struct Parsing {
  args::Prepared definition;
  std::vector<Build> builds;
};

const Parsing& parsing() {
  // Kept until the process ends, so that exiting does not take it apart.
  static const Parsing* const kParsing = [] {
    std::vector<Build> builds;
    Command root = program_of(make_definition(), &builds);
    return new Parsing{args::Prepared(std::move(root)), std::move(builds)};
  }();
  return *kParsing;
}

}  // namespace

const args::Command& cli_definition() {
  static const Command kRoot = program_of(make_definition(), nullptr);
  return kRoot;
}

CliTerminal CliTerminal::from_environment() {
  CliTerminal terminal;
  terminal.stdout_is_tty = is_terminal(STDOUT_FILENO);
  terminal.stderr_is_tty = is_terminal(STDERR_FILENO);
  if (const char* term = std::getenv("TERM")) terminal.term = term;
  terminal.no_color = std::getenv("NO_COLOR") != nullptr;
  return terminal;
}

std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& args,
                                     const CliTerminal& terminal) {
  const args::Colour colour{
      args::colour_applies(terminal.stdout_is_tty, terminal.term, terminal.no_color),
      args::colour_applies(terminal.stderr_is_tty, terminal.term, terminal.no_color)};
  const Parsing& cli = parsing();
  auto parsed = args::parse(cli.definition, args, colour);
  if (!parsed) {
    args::Exit& exit = parsed.error();
    return CliExit{exit.status, exit.to_stderr, std::move(exit.text)};
  }
  const Matches& top = *parsed;
  // The parser's own "help" subcommand comes after ours and ends the parse itself.
  const std::vector<Command>& subcommands = cli.definition.command().subcommands;
  for (std::size_t i = 0; i < cli.builds.size(); ++i) {
    if (subcommands[i].name != top.subcommand || !top.subcommand_matches) continue;
    CliCommand command = cli.builds[i](*top.subcommand_matches);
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
  if (std::holds_alternative<Cli>(parsed)) return parsed;
  return parse_cli(args, CliTerminal::from_environment());
}

}  // namespace vantor
