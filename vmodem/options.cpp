/*
 * Turns the virtual modem's argument list into Options through one table of option rows. Each row
 * names an option, its help text and an apply function that both checks a value and stores it.
 * option_arg makes every row a parser Arg whose check applies the value to a throwaway Options, so
 * the parser refuses a bad value with the wording that apply returns. parse_options then starts
 * from the default device and applies each accepted value again, row by row and in the order
 * given.
 */
#include "options.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "command.hpp"
#include "hex.hpp"
#include "version.hpp"

namespace vantor::vmodem {

namespace {

using args::Arg;

// Why a value was refused, or nothing when it was taken.
using Problem = std::optional<std::string>;

// One option: what the parser's Arg and the help screen need, plus the function that gives its
// value effect.
struct OptionRow {
  std::string_view name;  // typed after "--"
  std::string_view value_name;
  std::string_view help;
  // Returns a Problem and writes nothing when the value is refused; it runs once inside the parser
  // as the check and once more in parse_options to take effect.
  Problem (*apply)(std::string_view value, Options& options);
  Arg::ValueHint value_hint = Arg::ValueHint::Any;
  std::string_view default_value{};  // as typed, the device's own default; empty: none
};

// Decimal, or hexadecimal after "0x"; no sign; at most `max`.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max) {
  // The prefix switches to base 16 only when digits follow it; a bare "0x" stays decimal and its
  // 'x' is refused below, which is why "--latency 0x" fails.
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int value_of_digit = hex::digit_value(c);
    if (value_of_digit < 0 || static_cast<unsigned>(value_of_digit) >= base) return std::nullopt;
    const auto digit = static_cast<unsigned>(value_of_digit);
    // Refuses before multiplying whenever value * base + digit would pass max. With max 3600000
    // and value 360000, a last digit 1 gives (3600000 - 1) / 10 = 359999, below 360000, so 3600001
    // is refused; a last digit 0 gives 360000 and is taken.
    if (value > (max - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// Parses with `max` as the bound, then checks `min`; either way the message gives the whole range.
// `target` is written only once the number has passed both bounds.
template <typename T>
Problem set_number(std::string_view value, T& target, std::uint64_t min, std::uint64_t max) {
  const auto number = parse_number(value, max);
  if (!number || *number < min) {
    return "expected a number from " + std::to_string(min) + " to " + std::to_string(max);
  }
  target = static_cast<T>(*number);
  return std::nullopt;
}

Problem set_link(std::string_view value, Options& options) {
  // Only an empty path, as from "--link=", is refused; any other text is kept as it stands.
  if (value.empty()) return "expected a path";
  options.link = std::string(value);
  return std::nullopt;
}

Problem set_identity(std::string_view value, Options& options) {
  auto bytes = hex::decode(value);
  // Text that does not decode, or that decodes to any length other than kIdentitySize bytes, is
  // refused before the identity is touched.
  if (!bytes || bytes->size() != kIdentitySize) return "expected 32 hexadecimal digits";
  std::copy(bytes->begin(), bytes->end(), options.device.identity.begin());
  return std::nullopt;
}

Problem set_url(std::string_view value, Options& options) {
  if (value.size() > kMaxAnswerData) {
    return "expected at most " + std::to_string(kMaxAnswerData) + " bytes";
  }
  options.device.device_url = std::string(value);
  return std::nullopt;
}

Problem set_firmware_version(std::string_view value, Options& options) {
  return set_number(value, options.device.firmware_version, 0,
                    std::numeric_limits<std::uint32_t>::max());
}

// Tries the command-line name first, then a number up to kCommandCount; 0 is refused here because
// parse_number alone would take it.
std::optional<CommandId> parse_command(std::string_view text) {
  if (auto id = command_from_cli_name(text)) return id;
  const auto number = parse_number(text, kCommandCount);
  if (!number || *number == 0) return std::nullopt;
  return static_cast<CommandId>(*number);
}

Problem add_forced_status(std::string_view value, Options& options) {
  // Splits at the first '=', so "2=0x100" gives command "2" and status 0x100, which is 256.
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos) return "expected COMMAND=STATUS";
  const auto id = parse_command(value.substr(0, equals));
  if (!id) return "unknown command (use a name such as get-info, or a number from 1 to 12)";
  std::uint16_t status = 0;
  if (auto problem = set_number(value.substr(equals + 1), status, 0, 0xffff)) {
    return "status: " + *problem;
  }
  // forced_status holds one status per command, so a later --fail for the same command replaces
  // the earlier: get-info=4 then get-info=3 leaves 3.
  options.device.forced_status[*id] = status;
  return std::nullopt;
}

Problem set_request_error(std::string_view value, Options& options) {
  std::uint16_t code = 0;
  if (auto problem = set_number(value, code, 0, 0xffff)) return problem;
  options.device.request_error = code;
  return std::nullopt;
}

Problem set_latency(std::string_view value, Options& options) {
  return set_number(value, options.latency_ms, 0, 3'600'000);
}

Problem set_event_interval(std::string_view value, Options& options) {
  std::uint32_t interval = 0;
  if (auto problem = set_number(value, interval, 0, 3'600'000)) return problem;
  // Zero empties the optional, which is how Options says that no events are sent.
  options.event_interval_ms = interval == 0 ? std::nullopt : std::optional<std::uint32_t>(interval);
  return std::nullopt;
}

Problem set_events_before_answer(std::string_view value, Options& options) {
  return set_number(value, options.device.events_before_answer, 0, 1000);
}

Problem set_hang_up_after(std::string_view value, Options& options) {
  std::uint64_t count = 0;
  if (auto problem = set_number(value, count, 0, std::numeric_limits<std::uint32_t>::max())) {
    return problem;
  }
  options.device.hang_up_after = count;
  return std::nullopt;
}

// What the virtual modem's help screen says about it, after its one-line summary.
constexpr std::string_view kLongAbout =
    "Prints the path of the port to use on standard output, then answers the device protocol on "
    "it until SIGINT, SIGTERM or SIGHUP, and exits 0.\n\n"
    "Numbers are decimal, or hexadecimal after 0x. An option given twice keeps its last value, "
    "except --fail, which adds up.";

// Ties the text "1000" in the --event-interval row to the value Options starts with; changing the
// constant alone stops the build.
static_assert(kDefaultEventIntervalMs == 1000, "--event-interval's default is written below");

// Constant-initialised, so that starting the program runs no constructor.
constexpr std::array<OptionRow, 10> kOptions = {{
    {"link", "PATH", "Also make PATH a symbolic link to the port; removed on exit", set_link,
     Arg::ValueHint::FilePath},
    {"identity", "HEX", "Identity that get-identity reads: 32 hex digits", set_identity},
    {"url", "TEXT", "Device URL that get-device-url reads (the tool needs at least 32 bytes)",
     set_url},
    {"firmware-version", "N", "Firmware version that get-info reads", set_firmware_version,
     Arg::ValueHint::Any, "1"},
    {"fail", "COMMAND=STATUS",
     "Answer COMMAND (a name such as get-info, or its number 1-12) with STATUS and no data "
     "instead of carrying it out. Statuses: 0 ok, 1 invalid command id, 2 invalid size, "
     "3 parsing error, 4 invalid state",
     add_forced_status},
    {"request-error", "CODE",
     "Make every request fail with the request error CODE: 0x0000 Ok, 0x0100 Timeout, 0x0101 "
     "SecurityError, 0x0102 DisconnectionError, 0x0200 HandlerNotSet, 0x0201 HandlerTimeout, "
     "0x0202 HandlerFailed",
     set_request_error},
    {"latency", "MS",
     "Wait MS milliseconds before every answer (the tool times out at 500 or more)", set_latency},
    {"event-interval", "MS", "Send an unsolicited event every MS milliseconds; 0 sends none",
     set_event_interval, Arg::ValueHint::Any, "1000"},
    {"events-before-answer", "N", "Send N unsolicited events before every answer",
     set_events_before_answer},
    {"hang-up-after", "N",
     "Answer N commands, then hang up on the next one (the tool sees the port go away) and exit 0",
     set_hang_up_after},
}};

// Checks a value of option `I` by applying it to options thrown away.
template <std::size_t I>
Problem check_option(std::string_view value) {
  // A scratch copy lets the parser run exactly the rule that parse_options applies later, keeping
  // no result; one instantiation per index gives each row a check of the value alone.
  Options scratch;
  return kOptions[I].apply(value, scratch);
}

constexpr Arg option_arg(const OptionRow& option, args::ValueCheck check) {
  // Only --fail may repeat and is not overridden, so all its values reach add_forced_status; an
  // empty default_value means no default.
  return Arg{.kind = Arg::Kind::Option,
             .id = option.name,
             .long_name = option.name,
             .value_name = option.value_name,
             .help = option.help,
             .multiple = option.apply == add_forced_status,
             .overridable = option.apply != add_forced_status,
             .default_value = option.default_value.empty()
                                  ? std::nullopt
                                  : std::optional<std::string_view>(option.default_value),
             .check = check,
             .value_hint = option.value_hint};
}

template <std::size_t... I>
constexpr std::array<Arg, sizeof...(I)> option_args(std::index_sequence<I...>) {
  return {option_arg(kOptions[I], check_option<I>)...};
}

constexpr auto kOptionArgs = option_args(std::make_index_sequence<kOptions.size()>());

constexpr args::Command kDefinition{.name = kProgramName,
                                    .about = "Plays a vantor modem device on a pseudo-terminal",
                                    .long_about = kLongAbout,
                                    .version = kVersion,
                                    .args = kOptionArgs};

}  // namespace

// The starting point for parse_options; each option given then changes just its own field.
DeviceSettings default_device() {
  DeviceSettings device;
  device.identity = {0x3f, 0x6c, 0x0e, 0x2a, 0x9b, 0x7d, 0x4c, 0x1e,
                     0x8a, 0x5f, 0x20, 0xd4, 0xb7, 0xc9, 0x1e, 0x63};
  device.device_url = "https://devices.vantor.example/virtual-modem/0001";
  device.firmware_version = 1;
  return device;
}

const args::Command& definition() { return kDefinition; }

std::variant<Options, OptionsExit> parse_options(const std::vector<std::string>& args,
                                                 args::Colour colour) {
  // On help or a refused value the parser returns an exit instead of values; its text is moved
  // into OptionsExit unchanged.
  auto parsed = args::parse(definition(), args, colour);
  if (!parsed) {
    args::Exit& exit = parsed.error();
    return OptionsExit{exit.status, exit.to_stderr, std::move(exit.text)};
  }
  Options options;
  options.device = default_device();
  // The parser has checked every value, so applying them cannot fail.
  for (const OptionRow& option : kOptions) {
    const auto found = parsed->values.find(option.name);
    if (found == parsed->values.end()) continue;
    // Values are applied in the order typed, so for a repeated option other than --fail the last
    // one is what remains.
    for (const std::string& value : found->second) option.apply(value, options);
  }
  return options;
}

}  // namespace vantor::vmodem
