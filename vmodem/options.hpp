// The virtual modem's command line: which device it plays, which faults it
// provokes for a test bench, and where it links its port. It is defined for the
// same parser as the tool's, which derives the parsing, the help screen, the
// messages, the manual page and the shell completions from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "arg_parser.hpp"
#include "device.hpp"

namespace vantor::vmodem {

inline constexpr std::string_view kProgramName = "vantor-virtual-modem";

inline constexpr std::uint32_t kDefaultEventIntervalMs = 1000;

struct Options {
  DeviceSettings device;            // starts with the default device
  std::optional<std::string> link;  // a symbolic link to make to the port
  std::uint32_t latency_ms = 0;     // delay before every answer
  // Period of unsolicited events, so that a wait by hand sees one; none when empty.
  std::optional<std::uint32_t> event_interval_ms = kDefaultEventIntervalMs;
};

// How the run ends when the command line asks for no modem: the help screen
// (status 0, standard output) or a command-line problem (status 2, standard
// error).
struct OptionsExit {
  int status = 2;
  bool to_stderr = true;
  std::string text;  // whole lines, ready to print
};

// The device that the modem plays when no option changes it.
DeviceSettings default_device();

// The command-line definition: long options only; numbers are decimal or
// hexadecimal after "0x". An option given twice keeps its last value, except
// --fail, which adds up.
const args::Command& definition();

// `args` is the process's argument list, the program path first. Help and the
// parser's messages are coloured as `colour` says.
std::variant<Options, OptionsExit> parse_options(const std::vector<std::string>& args,
                                                 args::Colour colour = {});

}  // namespace vantor::vmodem
