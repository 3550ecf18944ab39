#include "options.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include "command.hpp"
#include "hex.hpp"

namespace vantor::vmodem {

namespace {

// Why a value was refused, or nothing when it was taken.
using Problem = std::optional<std::string>;

struct OptionSpec {
  std::string_view name;        // typed after "--"
  std::string_view value_name;  // empty for a switch
  std::string_view help;        // lines after the first are indented under it
  Problem (*apply)(std::string_view value, Options& options);
};

// Decimal, or hexadecimal after "0x"; no sign; at most `max`.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max) {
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
    if (value > (max - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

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
  if (value.empty()) return "expected a path";
  options.link = std::string(value);
  return std::nullopt;
}

Problem set_identity(std::string_view value, Options& options) {
  auto bytes = hex::decode(value);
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

std::optional<CommandId> parse_command(std::string_view text) {
  if (auto id = command_from_cli_name(text)) return id;
  const auto number = parse_number(text, kCommandCount);
  if (!number || *number == 0) return std::nullopt;
  return static_cast<CommandId>(*number);
}

Problem add_forced_status(std::string_view value, Options& options) {
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos) return "expected COMMAND=STATUS";
  const auto id = parse_command(value.substr(0, equals));
  if (!id) return "unknown command (use a name such as get-info, or a number from 1 to 12)";
  std::uint16_t status = 0;
  if (auto problem = set_number(value.substr(equals + 1), status, 0, 0xffff)) {
    return "status: " + *problem;
  }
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

constexpr std::array<OptionSpec, 10> kOptions = {{
    {"link", "PATH", "Also make PATH a symbolic link to the port;\nremoved on exit", set_link},
    {"identity", "HEX", "Identity that get-identity reads: 32 hex digits", set_identity},
    {"url", "TEXT", "Device URL that get-device-url reads (the tool\nneeds at least 32 bytes)",
     set_url},
    {"firmware-version", "N", "Firmware version that get-info reads [default: 1]",
     set_firmware_version},
    {"fail", "COMMAND=STATUS",
     "Answer COMMAND (a name such as get-info, or its\n"
     "number 1-12) with STATUS and no data instead of\n"
     "carrying it out. Statuses: 0 ok, 1 invalid command\n"
     "id, 2 invalid size, 3 parsing error, 4 invalid\n"
     "state. Repeatable",
     add_forced_status},
    {"request-error", "CODE",
     "Make every request fail with the request error\n"
     "CODE: 0x0000 Ok, 0x0100 Timeout, 0x0101\n"
     "SecurityError, 0x0102 DisconnectionError, 0x0200\n"
     "HandlerNotSet, 0x0201 HandlerTimeout, 0x0202\n"
     "HandlerFailed",
     set_request_error},
    {"latency", "MS",
     "Wait MS milliseconds before every answer (the\ntool times out at 500 or more)", set_latency},
    {"event-interval", "MS",
     "Send an unsolicited event every MS milliseconds;\n0 sends none [default: 1000]",
     set_event_interval},
    {"events-before-answer", "N", "Send N unsolicited events before every answer",
     set_events_before_answer},
    {"hang-up-after", "N",
     "Answer N commands, then hang up on the next one\n"
     "(the tool sees the port go away) and exit 0",
     set_hang_up_after},
}};

constexpr std::size_t kHelpColumn = 29;

// One option's lines of the help screen: its syntax, then its help text in a
// column of its own.
std::string help_entry(std::string head, std::string_view help) {
  head.resize(std::max(kHelpColumn, head.size() + 2), ' ');
  for (char c : help) {
    head += c;
    if (c == '\n') head.append(kHelpColumn, ' ');
  }
  return head + '\n';
}

std::string help_text() {
  std::string text = std::string(kProgramName) +
                     ": plays a vantor modem device on a pseudo-terminal\n\n"
                     "Usage: " +
                     std::string(kProgramName) +
                     " [OPTIONS]\n\n"
                     "Prints the path of the port to use on standard output, then answers\n"
                     "the device protocol on it until SIGINT or SIGTERM, and exits 0.\n"
                     "Numbers are decimal, or hexadecimal after 0x.\n\nOptions:\n";
  for (const OptionSpec& option : kOptions) {
    text += help_entry("  --" + std::string(option.name) + " " + std::string(option.value_name),
                       option.help);
  }
  text += help_entry("  -h, --help", "Print this help");
  return text;
}

OptionsExit usage_error(const std::string& message) {
  return OptionsExit{2, true,
                     std::string(kProgramName) + ": " + message + "\nTry '" +
                         std::string(kProgramName) + " --help' for more information.\n"};
}

const OptionSpec* find_option(std::string_view name) {
  for (const OptionSpec& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

DeviceSettings default_device() {
  DeviceSettings device;
  device.identity = {0x3f, 0x6c, 0x0e, 0x2a, 0x9b, 0x7d, 0x4c, 0x1e,
                     0x8a, 0x5f, 0x20, 0xd4, 0xb7, 0xc9, 0x1e, 0x63};
  device.device_url = "https://devices.vantor.example/virtual-modem/0001";
  device.firmware_version = 1;
  return device;
}

std::variant<Options, OptionsExit> parse_options(const std::vector<std::string>& args) {
  Options options;
  options.device = default_device();
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view word = args[i];
    if (word == "-h" || word == "--help") return OptionsExit{0, false, help_text()};
    if (word.substr(0, 2) != "--") return usage_error("unexpected argument '" + args[i] + "'");
    const std::size_t equals = word.find('=');
    const std::string_view name =
        equals == std::string_view::npos ? word.substr(2) : word.substr(2, equals - 2);
    const OptionSpec* option = find_option(name);
    if (option == nullptr) return usage_error("unknown option '" + args[i] + "'");
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return usage_error("option '--" + std::string(option->name) + "' needs a value " +
                         std::string(option->value_name));
    }
    if (Problem problem = option->apply(value, options)) {
      return usage_error("invalid value '" + std::string(value) + "' for '--" +
                         std::string(option->name) + " " + std::string(option->value_name) +
                         "': " + *problem);
    }
  }
  return options;
}

}  // namespace vantor::vmodem
