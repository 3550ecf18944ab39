// A scripted TCP server on the loopback interface, for tests of network ports:
// it listens on a free port, takes one connection at a time, and lets the test
// read what the program sent and write what the server answers, byte for byte
// (telnet commands included). Single-threaded: the kernel's socket buffers
// hold the bytes while the other side is busy. Every wait is bounded.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serial_port.hpp"

namespace vantor::testing {

// A loopback port on which nothing listens (it was free a moment ago).
std::uint16_t unused_loopback_port();

class LoopbackServer final {
 public:
  // Long enough for a loaded machine; a wait that runs out means a broken build.
  static constexpr std::chrono::milliseconds kWait{5000};

  // Listens on a free port of 127.0.0.1 (AF_INET) or ::1 (AF_INET6). Check ok().
  explicit LoopbackServer(int family = AF_INET);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  // "SCHEME://127.0.0.1:PORT" or "SCHEME://[::1]:PORT".
  std::string url(std::string_view scheme) const;

  // Takes the next connection; false when none came within `wait`.
  bool accept(std::chrono::milliseconds wait = kWait);

  // Everything received up to and including the first `marker`, once it has
  // arrived; nothing when it did not within `wait` (what arrived stays).
  std::optional<std::string> read_until(std::string_view marker,
                                        std::chrono::milliseconds wait = kWait);
  // Everything received and not yet taken, after waiting `wait` for more.
  std::string take_received(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  // Writes all of `bytes` to the connection; false when it could not.
  bool send(std::string_view bytes);

  // Reads and drops everything until the program's end of the connection
  // closes: 0 when it was closed in order, the error number when it was reset,
  // -1 when it stayed open for `wait`.
  int read_until_closed(std::chrono::milliseconds wait = kWait);

  // Closes the connection: the program sees the other end go away.
  void close_connection();

 private:
  bool receive_some(std::chrono::steady_clock::time_point deadline);

  serial::FileDescriptor listener_;
  serial::FileDescriptor connection_;
  std::uint16_t port_ = 0;
  int family_ = AF_INET;
  std::string received_;
  std::string error_;
};

}  // namespace vantor::testing
