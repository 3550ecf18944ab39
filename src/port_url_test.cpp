/*
 * Checks port_url::parse against three tables: values that must stay device paths, well-formed
 * network ports with the scheme, host and port they must yield, and malformed network ports with
 * the exact error text. Each table runs in a loop under SCOPED_TRACE, so a failing entry names its
 * own value.
 */
#include "port_url.hpp"

#include <gtest/gtest.h>

namespace vantor::port_url {
namespace {

TEST(PortUrl, DevicePathsAreLeftAlone) {
  // Besides plain paths and the empty string, these are near misses that must still be device
  // paths: a single slash, an upper-case scheme, an unknown scheme and a prefix that is not at the
  // start.
  for (const char* path : {"/dev/ttyUSB0", "modem", "", "rfc2217:/h:1", "RFC2217://h:1",
                           "socket:/h:1", "tcp://h:1", "./rfc2217://h:1"}) {
    SCOPED_TRACE(path);
    auto parsed = parse(path);
    // An error here means parse rejected a device path; its text is printed, and the check stops
    // before the value is dereferenced.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // The outer Result holds a value; for a device path, the optional inside it must be empty.
    EXPECT_FALSE(parsed->has_value());
  }
}

TEST(PortUrl, NetworkPortsGiveTheirSchemeHostAndPort) {
  struct Case {
    const char* url;
    NetworkPort expected;
  };
  // The cases cover brackets stripped from IPv6 hosts, a zone after '%', an IPv4-mapped address,
  // the port bounds 1 and 65535, and leading zeros: "004000" gives 4000.
  const Case cases[] = {
      {"rfc2217://127.0.0.1:4000", {Scheme::Rfc2217, "127.0.0.1", 4000}},
      {"socket://127.0.0.1:4000", {Scheme::Socket, "127.0.0.1", 4000}},
      {"rfc2217://bench-3.lab.example:1", {Scheme::Rfc2217, "bench-3.lab.example", 1}},
      {"socket://localhost:65535", {Scheme::Socket, "localhost", 65535}},
      {"rfc2217://[::1]:4000", {Scheme::Rfc2217, "::1", 4000}},
      {"socket://[fe80::1%eth0]:23", {Scheme::Socket, "fe80::1%eth0", 23}},
      {"socket://[::ffff:10.0.0.1]:7", {Scheme::Socket, "::ffff:10.0.0.1", 7}},
      {"rfc2217://host_1:004000", {Scheme::Rfc2217, "host_1", 4000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse(c.url);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_TRUE(parsed->has_value());
    // The double dereference unwraps both the Result and the optional; NetworkPort's defaulted ==
    // compares scheme, host and port.
    EXPECT_EQ(**parsed, c.expected);
  }
}

TEST(PortUrl, MalformedNetworkPortsSayWhatIsWrong) {
  struct Case {
    const char* url;
    const char* error;
  };
  // Each entry holds only the middle of the message; the loop adds the common prefix and suffix.
  const Case cases[] = {
      {"rfc2217://", "no host before the port"},
      {"rfc2217://host", "no port number after the host"},
      {"rfc2217://host:", "no port number after the host"},
      {"socket://:4000", "no host before the port"},
      {"socket://[::1]", "no port number after the host"},
      {"socket://[::1]4000", "no port number after the host"},
      {"rfc2217://host:0", "port 0 is out of range (1 to 65535)"},
      {"rfc2217://host:65536", "port 65536 is out of range (1 to 65535)"},
      {"rfc2217://host:99999999999999999999",
       "port 99999999999999999999 is out of range (1 to 65535)"},
      {"rfc2217://host:http", "the port is not a number: http"},
      {"rfc2217://host:-1", "the port is not a number: -1"},
      {"rfc2217://host:4000/", "unexpected text after the port: /"},
      {"rfc2217://host:4000?logging=debug", "unexpected text after the port: ?logging=debug"},
      {"rfc2217://host:4000 ", "unexpected text after the port:  "},
      {"socket://[::1]:4000x", "unexpected text after the port: x"},
      {"socket://::1:4000", "an IPv6 address must be written in brackets, as in [::1]:4000"},
      {"socket://host:40:00", "an IPv6 address must be written in brackets, as in [::1]:4000"},
      {"socket://[::1:4000", "no ']' after the IPv6 address"},
      {"socket://[]:4000", "not an IPv6 address between the brackets: "},
      {"socket://[10.0.0.1]:4000", "not an IPv6 address between the brackets: 10.0.0.1"},
      {"socket://[::1%]:4000", "not an IPv6 address between the brackets: ::1%"},
      {"socket://user@host:4000", "a host name holds only letters, digits, '-', '.' and '_'"},
      {"socket://ho st:4000", "a host name holds only letters, digits, '-', '.' and '_'"},
      {"socket://host/dev:4000", "a host name holds only letters, digits, '-', '.' and '_'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse(c.url);
    ASSERT_FALSE(parsed.has_value());
    const std::string url = c.url;
    const std::string scheme = url.substr(0, url.find("//") + 2);
    EXPECT_EQ(parsed.error(), "invalid network port " + url + ": " + c.error + " (expected " +
                                  scheme + "HOST:PORT)");
  }
}

}  // namespace
}  // namespace vantor::port_url
