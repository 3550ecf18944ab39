/*
 * Gives a serial-port interface over a TCP connection. open resolves the host and connects within
 * a time limit; for the Rfc2217 scheme it also wraps the stream in a telnet client session. Each
 * read, write and flush waits on the nonblocking socket until one deadline taken from the port
 * timeout, and a termination signal ends any wait as Interrupted. Telnet answers and the opening
 * negotiation wait in control_, which goes out before any data. Received bytes pass through the
 * session, so only data reaches the caller.
 */
#include "network_port.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "descriptor.hpp"
#include "signal_wait.hpp"

namespace vantor::network {
namespace {

using signal_wait::Clock;
using signal_wait::deadline_after;
using transport::ErrorKind;
using transport::IoErrorKind;

// The most raw bytes taken from the connection in one read.
constexpr std::size_t kReceiveChunk = 8192;
// The most data bytes encoded for the connection in one write.
constexpr std::size_t kSendChunk = 16384;
// The most telnet answers held for a server that sends requests but does not
// read: further answers are dropped rather than held without bound.
constexpr std::size_t kMaxQueuedAnswers = 65536;

Error make_error(ErrorKind::Tag tag, std::string description) {
  return Error::make(tag, std::move(description));
}

Error io_error(IoErrorKind kind, std::string description) {
  return Error{ErrorKind::io_error(kind), std::move(description)};
}

Error timed_out() { return make_error(ErrorKind::Tag::TimeoutError, "Operation timed out"); }

Error gone_away() { return io_error(IoErrorKind::BrokenPipe, "Broken pipe"); }

Error stopped() { return io_error(IoErrorKind::Interrupted, "Stopped by a signal"); }

// Waits until `fd` is ready for `events` (or has failed or hung up, which the
// next call on it reports), at most until `deadline`, when `timed_out` is the
// failure. A termination signal ends the wait at once.
Result<void, Error> wait_until(int fd, short events, Clock::time_point deadline,
                               const Error& timed_out) {
  auto waited = signal_wait::until_ready(fd, events, deadline);
  if (!waited) return unexpected(error_from_errno(waited.error()));
  switch (waited->end) {
    case signal_wait::WaitEnd::Ready:
      return {};
    case signal_wait::WaitEnd::TimedOut:
      return unexpected(timed_out);
    case signal_wait::WaitEnd::Stopped:
      break;
  }
  return unexpected(stopped());
}

// Connects to one address within `deadline`; the connected socket, or why not.
Result<serial::FileDescriptor, Error> connect_to(const addrinfo& address,
                                                 Clock::time_point deadline) {
  // The socket is nonblocking from the start, so the deadline can bound connect; close-on-exec
  // keeps it out of any child process.
  const int raw = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           address.ai_protocol);
  if (raw < 0) return unexpected(error_from_errno(errno));
  const int fd = above_standard_streams(raw);
  if (fd < 0) return unexpected(error_from_errno(errno));
  serial::FileDescriptor socket(fd);
  // A nonblocking connect usually reports EINPROGRESS and finishes in the background. The socket
  // turns writable once it is done, and SO_ERROR then holds the result, 0 on success. If the time
  // runs out, the failure is ETIMEDOUT, a TimeoutError.
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return unexpected(error_from_errno(errno));
    auto ready = wait_until(fd, POLLOUT, deadline, error_from_errno(ETIMEDOUT));
    if (!ready) return unexpected(std::move(ready).error());
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
    if (err != 0) return unexpected(error_from_errno(err));
  }
  // A frame's line goes out as soon as it is written, not after the previous
  // one is acknowledged.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

// EAI_SYSTEM keeps its cause in errno. A name that does not resolve, has no address, or whose
// lookup failed or must be retried counts as no device, with the resolver's text.
Error resolution_error(int code) {
  switch (code) {
    case EAI_SYSTEM:
      return error_from_errno(errno);
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
    case EAI_AGAIN:
    case EAI_FAIL:
      return make_error(ErrorKind::Tag::NoDeviceError, ::gai_strerror(code));
    default:
      return make_error(ErrorKind::Tag::Unknown, ::gai_strerror(code));
  }
}

Result<serial::FileDescriptor, Error> connect(const port_url::NetworkPort& where,
                                              Duration connect_timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is the port number as decimal text, so no service-name lookup is done.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(where.port);
  if (const int code = ::getaddrinfo(where.host.c_str(), service.c_str(), &hints, &found)) {
    return unexpected(resolution_error(code));
  }
  std::vector<const addrinfo*> addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) addresses.push_back(a);

  // Each address gets the time left divided by the number of addresses left. With 9 s and three
  // addresses, the first gets 3 s; if it fails after 1 s, the second gets 8 / 2 = 4 s.
  const auto start = signal_wait::now();
  const auto end = deadline_after(connect_timeout.as_millis());
  Result<serial::FileDescriptor, Error> connected = unexpected(error_from_errno(ETIMEDOUT));
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // The addresses left share what is left of the time.
    const auto share = (end - std::max(start, signal_wait::now())) / (addresses.size() - i);
    connected = connect_to(*addresses[i], signal_wait::now() + share);
    // The first address that connects wins, and a termination signal stops the tries at once.
    if (connected || signal_wait::stop_signal() != 0) break;
  }
  ::freeaddrinfo(found);
  return connected;
}

// The bytes a socket holds that it has not sent on the network yet.
class SocketOutputQueue final : public serial::OutputQueue {
 public:
  explicit SocketOutputQueue(int fd) : fd_(fd) {}

  // A termination signal ends the drain as it ends every wait.
  Result<std::size_t, serial::IoFailure> queued() override {
    if (signal_wait::stop_signal() != 0) {
      return unexpected(serial::IoFailure{IoErrorKind::Interrupted, "Stopped by a signal"});
    }
    int count = 0;
    if (::ioctl(fd_, SIOCOUTQNSD, &count) != 0 || count < 0) {
      return unexpected(serial::IoFailure{IoErrorKind::Other, "flush failed"});
    }
    return static_cast<std::size_t>(count);
  }
  void pause(std::uint64_t millis) override {
    (void)signal_wait::until_ready(-1, 0, deadline_after(millis));
  }
  std::uint64_t now_millis() override { return signal_wait::now_millis(); }

 private:
  const int fd_;
};

// A failure of sending or receiving on a connected socket.
Error transfer_error(int err) {
  // A peer that reset, aborted or shut the connection counts as a broken pipe, and so does EPIPE,
  // which send reports in place of SIGPIPE. Any other code becomes an Other I/O error.
  switch (err) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
    case ESHUTDOWN:
      return gone_away();
    case ETIMEDOUT:
      return timed_out();
    default:
      return io_error(IoErrorKind::Other, std::strerror(err));
  }
}

}  // namespace

// Sorts errno values from connecting: refused or unreachable is no device, permission and address
// problems keep their I/O kind, a reset is a broken pipe, and the rest are Unknown.
Error error_from_errno(int err) {
  switch (err) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
      return make_error(ErrorKind::Tag::NoDeviceError, std::strerror(err));
    case ETIMEDOUT:
      return make_error(ErrorKind::Tag::TimeoutError, std::strerror(err));
    case EACCES:
    case EPERM:
      return io_error(IoErrorKind::PermissionDenied, std::strerror(err));
    case EADDRNOTAVAIL:
      return io_error(IoErrorKind::AddrNotAvailable, std::strerror(err));
    case ECONNRESET:
    case ECONNABORTED:
      return gone_away();
    default:
      return make_error(ErrorKind::Tag::Unknown, std::strerror(err));
  }
}

Result<std::unique_ptr<NetworkPort>, Error> NetworkPort::open(const port_url::NetworkPort& where,
                                                              std::uint32_t baud_rate,
                                                              Duration timeout,
                                                              SpeedRefused speed_refused,
                                                              Duration connect_timeout) {
  auto socket = connect(where, connect_timeout);
  if (!socket) return unexpected(std::move(socket).error());
  std::optional<telnet::ClientSession> telnet;
  // Only RFC 2217 URLs speak telnet; for any other scheme the bytes pass through untouched.
  if (where.scheme == port_url::Scheme::Rfc2217) telnet.emplace(baud_rate);
  std::unique_ptr<NetworkPort> port(
      new NetworkPort(std::move(*socket), std::move(telnet), timeout, std::move(speed_refused)));
  if (port->telnet_) {
    port->control_ = port->telnet_->opening();
    // Whatever the connection does not take at once goes before the first data.
    int err = 0;
    // EAGAIN only means the socket took nothing yet, so it is not a failure.
    const std::size_t sent = port->send_now(port->control_, err);
    port->control_.erase(port->control_.begin(), port->control_.begin() + sent);
    if (err != 0 && err != EAGAIN) return unexpected(transfer_error(err));
  }
  return port;
}

NetworkPort::NetworkPort(serial::FileDescriptor socket, std::optional<telnet::ClientSession> telnet,
                         Duration timeout, SpeedRefused speed_refused)
    : socket_(std::move(socket)),
      telnet_(std::move(telnet)),
      timeout_ms_(timeout.as_millis()),
      speed_refused_(std::move(speed_refused)) {}

// Sends what the socket takes at once and never blocks; MSG_NOSIGNAL turns a closed peer into
// EPIPE. EINTR is retried. On any other failure err is set, with EWOULDBLOCK folded into EAGAIN,
// and 0 is returned.
std::size_t NetworkPort::send_now(std::span<const std::uint8_t> bytes, int& err) {
  err = 0;
  for (;;) {
    const ssize_t sent =
        ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno != EINTR) {
      err = errno == EWOULDBLOCK ? EAGAIN : errno;
      return 0;
    }
  }
}

// Drains control_ before the deadline, waiting for room as needed; after a partial send the rest
// stays at the front for the next round.
Result<void, Error> NetworkPort::send_control(Clock::time_point deadline) {
  while (!control_.empty()) {
    if (auto ready = wait_until(socket_.get(), POLLOUT, deadline, timed_out()); !ready) {
      return ready;
    }
    int err = 0;
    const std::size_t sent = send_now(control_, err);
    if (err != 0 && err != EAGAIN) return unexpected(transfer_error(err));
    control_.erase(control_.begin(), control_.begin() + static_cast<std::ptrdiff_t>(sent));
  }
  return {};
}

// A batch of answers that would push the queue past kMaxQueuedAnswers is dropped whole, so the
// queue never grows beyond that bound.
void NetworkPort::take_from_server(std::span<const std::uint8_t> raw, Bytes& data) {
  telnet_->receive(raw, data);
  const Bytes replies = telnet_->take_replies();
  if (control_.size() + replies.size() <= kMaxQueuedAnswers) {
    control_.insert(control_.end(), replies.begin(), replies.end());
  }
  if (!control_.empty()) {
    // Answers are small and go out at once when they can; otherwise before
    // the next data. A failure here shows up on the next read or write.
    int err = 0;
    const std::size_t sent = send_now(control_, err);
    control_.erase(control_.begin(), control_.begin() + static_cast<std::ptrdiff_t>(sent));
  }
  // Runs the callback, if one was given, when the session reports that the requested speed was
  // refused.
  if (telnet_->take_speed_refused() && speed_refused_) speed_refused_();
}

// Never waits: a result of 0 means nothing is there now. End of stream from the peer is a broken
// pipe, and EINTR is retried.
Result<std::size_t, Error> NetworkPort::receive_now() {
  for (;;) {
    const ssize_t count = ::recv(socket_.get(), received_.data(), received_.size(), MSG_DONTWAIT);
    if (count > 0) return static_cast<std::size_t>(count);
    if (count == 0) return unexpected(gone_away());
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    if (errno != EINTR) return unexpected(transfer_error(errno));
  }
}

Result<std::size_t, Error> NetworkPort::read(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return std::size_t{0};
  // One deadline covers the whole call, however many wake-ups bring only control bytes.
  const auto deadline = deadline_after(timeout_ms_);
  // Takes no more than the caller can hold, at most 8192 bytes, so raw or decoded data always fits
  // in buffer.
  received_.resize(std::min(buffer.size(), kReceiveChunk));
  for (;;) {
    if (auto ready = wait_until(socket_.get(), POLLIN, deadline, timed_out()); !ready) {
      return unexpected(std::move(ready).error());
    }
    auto count = receive_now();
    if (!count) return unexpected(std::move(count).error());
    // A wake-up with nothing to read, or a batch of only control bytes below, goes back to waiting
    // until the deadline.
    if (*count == 0) continue;
    const std::span<const std::uint8_t> raw(received_.data(), *count);
    if (!telnet_) {
      std::copy(raw.begin(), raw.end(), buffer.begin());
      return raw.size();
    }
    decoded_.clear();
    take_from_server(raw, decoded_);
    // Telnet never makes data longer than the bytes that carried it.
    if (!decoded_.empty()) {
      std::copy(decoded_.begin(), decoded_.end(), buffer.begin());
      return decoded_.size();
    }
  }
}

Result<std::size_t, Error> NetworkPort::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::size_t{0};
  // Pending control bytes go out first, so any owed IAC or telnet answer comes before this data.
  const auto deadline = deadline_after(timeout_ms_);
  if (auto sent = send_control(deadline); !sent) return unexpected(std::move(sent).error());
  // Each call takes at most 16384 data bytes; telnet doubles each 0xff, so the wire form can be up
  // to twice that size.
  const std::span<const std::uint8_t> chunk = bytes.first(std::min(bytes.size(), kSendChunk));
  Bytes escaped;
  if (telnet_) telnet::escape(chunk, escaped);
  const std::span<const std::uint8_t> wire =
      telnet_ ? std::span<const std::uint8_t>(escaped) : chunk;
  for (;;) {
    if (auto ready = wait_until(socket_.get(), POLLOUT, deadline, timed_out()); !ready) {
      return unexpected(std::move(ready).error());
    }
    int err = 0;
    const std::size_t sent = send_now(wire, err);
    // EAGAIN after readiness means the socket filled up again, so the call waits once more.
    if (err == EAGAIN) continue;
    if (err != 0) return unexpected(transfer_error(err));
    if (!telnet_) return sent;
    // A doubled IAC cut in half is owed its second byte, which goes before
    // anything else.
    const telnet::EscapedPrefix taken = telnet::escaped_prefix(chunk, sent);
    if (taken.owes_iac) control_.push_back(telnet::kIac);
    return taken.data_bytes;
  }
}

Result<void, Error> NetworkPort::flush() {
  // Control bytes go first; then the call waits until the socket's unsent queue is empty, both
  // within the port timeout.
  if (auto sent = send_control(deadline_after(timeout_ms_)); !sent) return sent;
  SocketOutputQueue queue(socket_.get());
  auto transmitted = serial::wait_until_transmitted(queue, timeout_ms_);
  if (!transmitted) {
    serial::IoFailure failure = std::move(transmitted).error();
    // A drain timeout becomes the port's TimeoutError, as in read and write; any other failure
    // keeps its I/O kind.
    if (failure.kind == IoErrorKind::TimedOut) return unexpected(timed_out());
    return unexpected(io_error(failure.kind, std::move(failure.description)));
  }
  return {};
}

Result<void, Error> NetworkPort::discard_input() {
  // Drops what has already arrived without waiting, but still passes it through the session, so
  // requests are answered and a refused speed is reported.
  received_.resize(kReceiveChunk);
  for (;;) {
    auto count = receive_now();
    if (!count) return unexpected(std::move(count).error());
    if (*count == 0) return {};
    if (telnet_) {
      decoded_.clear();
      take_from_server(std::span<const std::uint8_t>(received_.data(), *count), decoded_);
    }
  }
}

Result<void, Error> NetworkPort::discard_output() {
  int unsent = 0;
  // If the count reads as 0, nothing is needed. Otherwise, and also when the count cannot be read,
  // the socket is set to reset when it is closed.
  if (::ioctl(socket_.get(), SIOCOUTQNSD, &unsent) == 0 && unsent == 0) return {};
  // Closing now resets the connection, and the kernel drops what it holds.
  const linger abort_on_close{1, 0};
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  return {};
}

}  // namespace vantor::network
