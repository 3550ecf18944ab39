// The command/response protocol with the device. A request is a 32-bit
// little-endian command number followed by the command's payload; a response is
// a 16-bit little-endian status code followed by the response data. Exactly one
// command is outstanding at a time: `command` sends one request and takes the
// next response frame as its answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotated_bytes.hpp"
#include "bytes.hpp"
#include "duration.hpp"
#include "result.hpp"
#include "transport.hpp"

namespace vantor {

// The twelve device commands; the command number is the position counted from 1.
enum class CommandId : std::uint32_t {
  ReadStatus = 1,
  Ping,
  GetIdentity,
  GetDeviceURL,
  RequestConnection,
  CloseConnection,
  SendRequest,
  GetResponse,
  GetError,
  GetInfo,
  SetApplicationData,
  Identify,
};

inline constexpr std::size_t kCommandCount = 12;

// Every command in command-number order.
inline constexpr std::array<CommandId, kCommandCount> kAllCommands = {
    CommandId::ReadStatus,         CommandId::Ping,
    CommandId::GetIdentity,        CommandId::GetDeviceURL,
    CommandId::RequestConnection,  CommandId::CloseConnection,
    CommandId::SendRequest,        CommandId::GetResponse,
    CommandId::GetError,           CommandId::GetInfo,
    CommandId::SetApplicationData, CommandId::Identify,
};

constexpr std::uint32_t number(CommandId id) { return static_cast<std::uint32_t>(id); }

namespace detail {

struct CommandNames {
  std::string_view name;
  std::string_view cli_name;
};

inline constexpr std::array<CommandNames, kCommandCount> kCommandNames = {{
    {"ReadStatus", "read-status"},
    {"Ping", "ping"},
    {"GetIdentity", "get-identity"},
    {"GetDeviceURL", "get-device-url"},
    {"RequestConnection", "request-connection"},
    {"CloseConnection", "close-connection"},
    {"SendRequest", "send-request"},
    {"GetResponse", "get-response"},
    {"GetError", "get-error"},
    {"GetInfo", "get-info"},
    {"SetApplicationData", "set-application-data"},
    {"Identify", "identify"},
}};

}  // namespace detail

// The printed name, as the trace shows it: "ReadStatus", "GetDeviceURL", ...
constexpr std::string_view name(CommandId id) { return detail::kCommandNames[number(id) - 1].name; }
// The command-line value: "read-status", "get-device-url", ...
constexpr std::string_view cli_name(CommandId id) {
  return detail::kCommandNames[number(id) - 1].cli_name;
}
// The command whose command-line value is exactly `text` (case-sensitive).
std::optional<CommandId> command_from_cli_name(std::string_view text);

namespace command {

struct ErrorKind {
  enum class Tag {
    InvalidCommandId,
    InvalidSize,
    ParsingError,
    InvalidState,
    Transport,
    InvalidError
  };
  Tag tag = Tag::InvalidError;
  transport::ErrorKind transport;  // meaningful for Transport only

  friend bool operator==(const ErrorKind&, const ErrorKind&) = default;
  // "InvalidSize", "Transport(TimeoutError)", ...
  std::string debug() const;
};

// Why a command failed: the device's verdict, a short response, or the link.
struct Error {
  ErrorKind kind;
  std::string description;

  static Error of(ErrorKind::Tag tag, std::string description) {
    return Error{ErrorKind{tag, {}}, std::move(description)};
  }
  static Error from(const transport::Error& error) {
    return Error{ErrorKind{ErrorKind::Tag::Transport, error.kind}, error.display()};
  }
  // The failure a status code stands for; empty for 0 (success).
  static std::optional<Error> from_status(std::uint16_t status);

  const std::string& display() const { return description; }
  // Error { kind: InvalidState, description: "Device returned invalid state error" }
  std::string debug() const;
};

}  // namespace command

// Turns one device command into one request frame and its response frame into
// response data. Owns the transport. With `debug` on, every request, response
// and awaited event is traced.
class CommandProtocol final {
 public:
  // Receives each trace block; by default they go to standard output.
  using Tracer = std::function<void(std::string_view title, bool outgoing,
                                    const std::vector<AnnotatedBytes>&)>;

  CommandProtocol(std::unique_ptr<transport::Transport> transport, bool debug,
                  Tracer tracer = pretty_print);

  // Sends `id` with `payload` and returns the response data (after the status
  // code), failing when the device reports an error or returns fewer than
  // `min_response_len` data bytes.
  Result<Bytes, command::Error> command(CommandId id, Bytes payload, std::size_t min_response_len);

  // Succeeds when the device's next line, within `timeout`, is an event.
  Result<void, command::Error> wait_for_event(Duration timeout);

 private:
  std::unique_ptr<transport::Transport> transport_;
  const bool debug_;
  Tracer tracer_;
};

}  // namespace vantor
