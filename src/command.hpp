// The command/response protocol with the device. A request is a 32-bit
// little-endian command number followed by the command's payload; a response is
// a 16-bit little-endian status code followed by the response data. Exactly one
// command is outstanding at a time: `command` sends one request and takes the
// next response frame as its answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
    CommandId::ReadStatus,        CommandId::Ping,        CommandId::GetIdentity,
    CommandId::GetDeviceURL,      CommandId::RequestConnection, CommandId::CloseConnection,
    CommandId::SendRequest,       CommandId::GetResponse, CommandId::GetError,
    CommandId::GetInfo,           CommandId::SetApplicationData, CommandId::Identify,
};

constexpr std::uint32_t number(CommandId id) { return static_cast<std::uint32_t>(id); }

// The printed name, as the trace shows it: "ReadStatus", "GetDeviceURL", ...
std::string_view name(CommandId id);
// The command-line value: "read-status", "get-device-url", ...
std::string_view cli_name(CommandId id);
// The command whose command-line value is exactly `text` (case-sensitive).
std::optional<CommandId> command_from_cli_name(std::string_view text);

}  // namespace vantor
