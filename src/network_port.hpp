// A port on another machine, reached over TCP: raw (socket://) or through a
// terminal server speaking telnet with the com-port control option
// (rfc2217://). It is a byte channel like the serial port, with the same one
// timeout bounding every wait and failures that read like a local port's: a
// connection that is refused or a host that cannot be found is a device that
// is not there, a connection closed by the other end is a device that went
// away ("Broken pipe"). The telnet layer lives entirely inside: the line
// reader above sees the serial line's data bytes and nothing else.
//
// Exclusive use of the port is the terminal server's business: nothing is
// locked on this machine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "bytes.hpp"
#include "duration.hpp"
#include "port_url.hpp"
#include "result.hpp"
#include "serial_port.hpp"
#include "telnet.hpp"
#include "transport.hpp"

namespace vantor::network {

using transport::Error;

// How long connecting may take in all; when a name has several addresses,
// they share it, each tried in turn.
inline constexpr Duration kConnectTimeout = Duration::from_secs(4);

// The error for a failed socket call: the system's text for `err`, and the
// kind a user reads as its local equivalent (see the README's list).
Error error_from_errno(int err);

// An open connection to a network port. Single-threaded, like the serial port.
class NetworkPort final {
 public:
  // Called, at most once, when a terminal server shows that the line speed
  // was not set (it answered another speed, or refused the com-port option).
  using SpeedRefused = std::function<void()>;

  // Resolves the host and connects to its addresses in turn, within
  // `connect_timeout` in all. For rfc2217:// the option requests and the
  // line settings (`baud_rate`, 8N1, hardware flow control, DTR on) go out at
  // once, without waiting for answers; answers are taken as they arrive with
  // later reads, and `speed_refused` is called when one shows the speed not
  // set. `timeout` becomes the port's timeout.
  static Result<std::unique_ptr<NetworkPort>, Error> open(
      const port_url::NetworkPort& where, std::uint32_t baud_rate, Duration timeout,
      SpeedRefused speed_refused, Duration connect_timeout = kConnectTimeout);

  NetworkPort(const NetworkPort&) = delete;
  NetworkPort& operator=(const NetworkPort&) = delete;

  // At least one data byte read into `buffer`, waiting at most the timeout
  // (bytes that carry no data, such as telnet commands, do not restart it).
  // Silence gives TimeoutError "Operation timed out"; a connection closed by
  // the other end gives IoError(BrokenPipe) "Broken pipe". Never returns 0.
  Result<std::size_t, Error> read(std::span<std::uint8_t> buffer);

  // Waits at most the timeout for the connection to take data, then sends
  // part or all of `bytes` and returns how many were taken.
  Result<std::size_t, Error> write(std::span<const std::uint8_t> bytes);

  // Returns once every byte written so far, and every telnet answer owed,
  // has been sent on the network. Bounded like the serial port's drain: it
  // gives up with TimeoutError "Operation timed out" once nothing has gone out
  // for a whole timeout (the other end not reading).
  Result<void, Error> flush();

  // Drops the data that has arrived and was not read yet, without waiting;
  // telnet commands among it are still taken. A connection closed by the
  // other end gives IoError(BrokenPipe) "Broken pipe".
  Result<void, Error> discard_input();

  // Makes sure that written data not yet sent on the network never is: when
  // the connection still holds any, it will be reset instead of closed, so
  // that the other end gets no more of it. Does not wait.
  Result<void, Error> discard_output();

  void set_timeout(Duration timeout) { timeout_ms_ = timeout.as_millis(); }

  // The connected socket, for tests.
  int fd() const { return socket_.get(); }

 private:
  NetworkPort(serial::FileDescriptor socket, std::optional<telnet::ClientSession> telnet,
              Duration timeout, SpeedRefused speed_refused);

  // Sends the queued telnet bytes, waiting at most until `deadline`.
  Result<void, Error> send_control(std::chrono::steady_clock::time_point deadline);
  std::size_t send_now(std::span<const std::uint8_t> bytes, int& err);
  // Raw bytes that arrived, without waiting; 0 when none. Never 0 at the end
  // of the connection: that is BrokenPipe.
  Result<std::size_t, Error> receive_now();
  void take_from_server(std::span<const std::uint8_t> raw, Bytes& data);

  serial::FileDescriptor socket_;
  std::optional<telnet::ClientSession> telnet_;  // absent for raw TCP
  std::uint64_t timeout_ms_ = 0;
  SpeedRefused speed_refused_;
  Bytes control_;   // telnet bytes to send before any more data, in order
  Bytes received_;  // scratch: one read's raw bytes
  Bytes decoded_;   // scratch: one read's data bytes
};

// One user of a shared network port, as the transport wants it.
class NetworkPortWrapper final : public transport::ByteChannel, public transport::SetTimeout {
 public:
  explicit NetworkPortWrapper(std::shared_ptr<NetworkPort> port) : port_(std::move(port)) {}

  Result<std::size_t, Error> read(std::span<std::uint8_t> buffer) override {
    return port_->read(buffer);
  }
  Result<std::size_t, Error> write(std::span<const std::uint8_t> bytes) override {
    return port_->write(bytes);
  }
  Result<void, Error> flush() override { return port_->flush(); }
  Result<void, Error> discard_input() override { return port_->discard_input(); }
  Result<void, Error> discard_output() override { return port_->discard_output(); }
  // Never fails.
  Result<void, Error> set_timeout(Duration timeout) override {
    port_->set_timeout(timeout);
    return {};
  }

 private:
  std::shared_ptr<NetworkPort> port_;
};

}  // namespace vantor::network
