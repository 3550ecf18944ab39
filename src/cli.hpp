// The accepted command line of one run, and the parser that builds it from the
// process's argument list. Help, version and every command-line problem end the
// run inside `parse_cli`: it then returns the text to print, where, and the exit
// status, and the port is never touched.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command.hpp"
#include "duration.hpp"

namespace vantor {

namespace args {
struct Command;
}

namespace cli {
struct ReadStatus {};
struct Ping {};
struct GetIdentity {};
struct GetDeviceUrl {};
struct Request {
  std::string request_payload;
  bool text = false;
};
struct GetInfo {};
struct SetApplicationData {
  std::array<std::uint8_t, 16> model_id{};
  std::uint32_t schema_version = 0;
};
struct Identify {};
struct Command {
  CommandId id = CommandId::ReadStatus;
  std::optional<std::string> payload;
};
struct Wait {
  Duration timeout;
};
}  // namespace cli

using CliCommand =
    std::variant<cli::ReadStatus, cli::Ping, cli::GetIdentity, cli::GetDeviceUrl, cli::Request,
                 cli::GetInfo, cli::SetApplicationData, cli::Identify, cli::Command, cli::Wait>;

struct Cli {
  std::string port;  // exactly as typed
  bool debug = false;
  CliCommand command;
};

// How the run ends when the command line leads to no device operation.
struct CliExit {
  int status = 2;         // 0 for help and version, 2 otherwise
  bool to_stderr = true;  // false for help and version
  std::string text;       // the screen or message, already styled if colour applies
};

// What decides whether the parser colours its output.
struct CliTerminal {
  bool stdout_is_tty = false;
  bool stderr_is_tty = false;
  std::optional<std::string> term;  // TERM, absent when unset
  bool no_color = false;            // NO_COLOR is set (to anything)

  static CliTerminal from_environment();
};

// The vantor command line, as the parser, help screens and generated documents
// read it.
const args::Command& cli_definition();

// `args` is the process's argument list, the program path first, each word as
// raw bytes.
std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& args,
                                     const CliTerminal& terminal);
// The same with the process's own terminal, which is looked at only when the
// line does not lead to an operation: colour matters to screens and messages
// alone, and a line that leads to one prints neither.
std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& args);

}  // namespace vantor
