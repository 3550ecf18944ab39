/*
 * Serves one TCP connection at a time on a loopback port the kernel chose: the constructor binds
 * and listens, accept() takes a connection and clears what was received, and the reading methods
 * buffer bytes in received_ until a marker appears or the deadline passes. Every wait goes through
 * wait_for, which polls with the time left to one fixed deadline, so retrying an interrupted poll
 * never stretches the total wait.
 */
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vantor::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Rounded up, so a deadline 0.3 ms away still gives poll 1 ms rather than 0; a passed deadline
// gives 0, and the cap keeps the value within an int.
int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1'000'000));
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, millis_until(deadline));
    if (ready > 0) return true;
    // Zero means the deadline passed; only EINTR is retried, with the time left recomputed.
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Binds a loopback socket to a free port; the socket, or an invalid one.
serial::FileDescriptor bind_loopback(int family, std::uint16_t& port) {
  serial::FileDescriptor fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  }
  // The port in the zeroed address is 0, so bind picks a free port and getsockname reads back
  // which one.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return serial::FileDescriptor();
  }
  port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

}  // namespace

std::uint16_t unused_loopback_port() {
  std::uint16_t port = 0;
  (void)bind_loopback(AF_INET, port);
  return port;
}

LoopbackServer::LoopbackServer(int family) : family_(family) {
  listener_ = bind_loopback(family, port_);
  if (!listener_.valid() || ::listen(listener_.get(), 4) != 0) {
    error_ = std::string("listening on the loopback interface: ") + std::strerror(errno);
  }
}

std::string LoopbackServer::url(std::string_view scheme) const {
  const std::string host = family_ == AF_INET6 ? "[::1]" : "127.0.0.1";
  return std::string(scheme) + "://" + host + ":" + std::to_string(port_);
}

bool LoopbackServer::accept(std::chrono::milliseconds wait) {
  if (!wait_for(listener_.get(), POLLIN, Clock::now() + wait)) return false;
  connection_ = serial::FileDescriptor(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  received_.clear();
  return connection_.valid();
}

bool LoopbackServer::receive_some(Clock::time_point deadline) {
  if (!connection_.valid() || !wait_for(connection_.get(), POLLIN, deadline)) return false;
  std::array<char, 65536> buffer{};
  const ssize_t count = ::read(connection_.get(), buffer.data(), buffer.size());
  if (count <= 0) return false;
  received_.append(buffer.data(), static_cast<std::size_t>(count));
  return true;
}

std::optional<std::string> LoopbackServer::read_until(std::string_view marker,
                                                      std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (received_.find(marker) == std::string::npos) {
    if (!receive_some(deadline)) return std::nullopt;
  }
  // Searched again because receive_some may have appended past the marker; bytes after it stay in
  // received_ for the next call.
  const std::size_t end = received_.find(marker) + marker.size();
  std::string taken = received_.substr(0, end);
  received_.erase(0, end);
  return taken;
}

std::string LoopbackServer::take_received(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  // Reads repeat until a poll finds nothing by the deadline or the peer closes, so with a zero
  // wait only bytes already readable are taken.
  while (receive_some(deadline)) {
  }
  return std::exchange(received_, std::string());
}

bool LoopbackServer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than a SIGPIPE that
    // would end the test.
    const ssize_t sent = ::send(connection_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

int LoopbackServer::read_until_closed(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  std::array<char, 65536> buffer{};
  for (;;) {
    if (!wait_for(connection_.get(), POLLIN, deadline)) return -1;
    const ssize_t count = ::read(connection_.get(), buffer.data(), buffer.size());
    if (count == 0) return 0;
    // A reset shows as a read error such as ECONNRESET and is returned as is; EINTR just loops.
    if (count < 0 && errno != EINTR) return errno;
  }
}

void LoopbackServer::close_connection() { connection_ = serial::FileDescriptor(); }

}  // namespace vantor::testing
