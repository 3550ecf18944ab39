// What the --port value names: a device path, or a network port given as
// rfc2217://HOST:PORT (telnet with the com-port control option) or
// socket://HOST:PORT (raw TCP). HOST is a name, an IPv4 address or an IPv6
// address in brackets. Only these two prefixes, exactly as written, make a
// network port; any other value is a device path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace vantor::port_url {

enum class Scheme { Rfc2217, Socket };

struct NetworkPort {
  Scheme scheme = Scheme::Socket;
  std::string host;  // without brackets; a name or a numeric address
  std::uint16_t port = 0;

  friend bool operator==(const NetworkPort&, const NetworkPort&) = default;
};

// Nothing when `port` is a device path; the network port it names otherwise.
// A value that starts like a network port but is malformed (no host, no port,
// a port that is not a number from 1 to 65535, text after the port, an IPv6
// address without brackets) is an error whose text says what is wrong and
// quotes the value.
Result<std::optional<NetworkPort>, std::string> parse(std::string_view port);

}  // namespace vantor::port_url
