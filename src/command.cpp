#include "command.hpp"

namespace vantor {

namespace {

struct CommandNames {
  std::string_view name;
  std::string_view cli_name;
};

constexpr std::array<CommandNames, kCommandCount> kNames = {{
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

const CommandNames& names_of(CommandId id) { return kNames[number(id) - 1]; }

}  // namespace

std::string_view name(CommandId id) { return names_of(id).name; }

std::string_view cli_name(CommandId id) { return names_of(id).cli_name; }

std::optional<CommandId> command_from_cli_name(std::string_view text) {
  for (CommandId id : kAllCommands) {
    if (cli_name(id) == text) return id;
  }
  return std::nullopt;
}

}  // namespace vantor
