/*
 * Recognises a network port among port names and splits it into scheme, host and port number, or
 * gives a message saying what is wrong. parse tries each scheme prefix; under a matching prefix,
 * parse_address splits the host from the rest (split_host) and then reads the port (parse_port). A
 * name under neither prefix is no error: it yields an empty optional.
 */
#include "port_url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vantor::port_url {
namespace {

constexpr std::array<std::pair<std::string_view, Scheme>, 2> kSchemes = {{
    {"rfc2217://", Scheme::Rfc2217},
    {"socket://", Scheme::Socket},
}};

// Upper bound of a TCP port; parse_port also clamps to one above it so long digit runs cannot
// overflow.
constexpr std::uint32_t kMaxPort = 65535;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// A bracketed IPv6 address, optionally with a zone ("fe80::1%eth0").
bool is_ipv6_address(std::string_view text) {
  // The zone after '%' is kept in the returned host but not checked; only the part before it must
  // parse. "fe80::1%eth0" checks "fe80::1", while "fe80::1%" fails because its zone is empty.
  const std::string address(text.substr(0, text.find('%')));
  if (address.size() == text.size() - 1) return false;  // a '%' with no zone after it
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// The host part and what follows it, or what is wrong with it.
Result<std::pair<std::string, std::string_view>, std::string> split_host(std::string_view rest) {
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      return unexpected(std::string("no ']' after the IPv6 address"));
    }
    const std::string_view address = rest.substr(1, close - 1);
    if (!is_ipv6_address(address)) {
      return unexpected("not an IPv6 address between the brackets: " + std::string(address));
    }
    return std::pair{std::string(address), rest.substr(close + 1)};
  }
  const std::size_t colon = rest.find(':');
  const std::string_view host = rest.substr(0, colon);
  // Without a colon the rest is empty, and parse_port then reports the port missing.
  const std::string_view after = colon == std::string_view::npos ? "" : rest.substr(colon);
  // Two colons outside brackets mean a bare IPv6 address: for "::1:4000" the host is empty and the
  // rest is "::1:4000", so this message is given instead of a port error.
  if (after.find(':', 1) != std::string_view::npos) {
    return unexpected(std::string("an IPv6 address must be written in brackets, as in [::1]:4000"));
  }
  if (!std::all_of(host.begin(), host.end(), is_name_char)) {
    return unexpected(std::string("a host name holds only letters, digits, '-', '.' and '_'"));
  }
  return std::pair{std::string(host), after};
}

Result<std::uint16_t, std::string> parse_port(std::string_view text) {
  if (!text.starts_with(':') || text.size() == 1) {
    return unexpected(std::string("no port number after the host"));
  }
  std::uint32_t port = 0;
  std::size_t digits = 1;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    // Clamps at 65536: for ":99999", 9999 becomes 65536 at the fifth digit, so the port is
    // rejected as out of range, never wrapped round.
    port = std::min(port * 10 + static_cast<std::uint32_t>(text[digits] - '0'), kMaxPort + 1);
  }
  if (digits == 1) {
    return unexpected("the port is not a number: " + std::string(text.substr(1)));
  }
  if (digits < text.size()) {
    return unexpected("unexpected text after the port: " + std::string(text.substr(digits)));
  }
  // ":0" is rejected here, as is any clamped value; leading zeros pass, so ":04000" is port 4000.
  if (port == 0 || port > kMaxPort) {
    return unexpected("port " + std::string(text.substr(1)) + " is out of range (1 to 65535)");
  }
  return static_cast<std::uint16_t>(port);
}

Result<NetworkPort, std::string> parse_address(Scheme scheme, std::string_view rest) {
  auto host = split_host(rest);
  if (!host) return unexpected(std::move(host).error());
  // Catches ":4000" and "[]"-free cases where nothing precedes the colon.
  if (host->first.empty()) return unexpected(std::string("no host before the port"));
  auto port = parse_port(host->second);
  if (!port) return unexpected(std::move(port).error());
  return NetworkPort{scheme, std::move(host->first), *port};
}

}  // namespace

Result<std::optional<NetworkPort>, std::string> parse(std::string_view port) {
  for (const auto& [prefix, scheme] : kSchemes) {
    if (!port.starts_with(prefix)) continue;
    auto parsed = parse_address(scheme, port.substr(prefix.size()));
    if (!parsed) {
      return unexpected("invalid network port " + std::string(port) + ": " + parsed.error() +
                        " (expected " + std::string(prefix) + "HOST:PORT)");
    }
    return std::optional<NetworkPort>(std::move(*parsed));
  }
  // Neither prefix matched: not a network port, and not an error.
  return std::optional<NetworkPort>();
}

}  // namespace vantor::port_url
