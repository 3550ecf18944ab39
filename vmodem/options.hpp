// The virtual modem's command line: which device it plays, which faults it
// provokes for a test bench, and where it links its port. One table of options
// drives both the parsing and the --help screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// `args` is the process's argument list, the program path first. Options take
// their value as the next word or after "=" ("--latency 50", "--latency=50");
// numbers are decimal or hexadecimal after "0x". An option given twice keeps
// its last value, except --fail, which adds up.
std::variant<Options, OptionsExit> parse_options(const std::vector<std::string>& args);

}  // namespace vantor::vmodem
