#include "server.hpp"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>

namespace vantor::vmodem {

namespace {

using Clock = std::chrono::steady_clock;

// How long after the command it will not answer the device hangs up, unless
// the latency is longer: long enough for the tool to have finished sending
// it, short enough for the tool to be still waiting for the answer.
constexpr std::chrono::milliseconds kHangUpDelay{200};

class Server final {
 public:
  Server(Port& port, Device& device, int signal_fd, const ServeSettings& settings)
      : port_(port), device_(device), signal_fd_(signal_fd), settings_(settings) {
    if (settings_.event_interval_ms) next_event_ = Clock::now() + interval();
  }

  Result<ServeEnd, std::string> run();

 private:
  struct Pending {
    Clock::time_point due;
    std::string bytes;
  };

  std::chrono::milliseconds interval() const {
    return std::chrono::milliseconds(*settings_.event_interval_ms);
  }
  void release_due(Clock::time_point now);
  int poll_timeout(Clock::time_point now) const;
  Result<void, std::string> write_out();
  Result<void, std::string> read_in();
  void on_port_closed();

  Port& port_;
  Device& device_;
  const int signal_fd_;
  const ServeSettings& settings_;
  std::deque<Pending> pending_;  // answers waiting for their latency
  std::string out_;              // due bytes not yet taken by the port
  std::optional<Clock::time_point> next_event_;
  std::optional<Clock::time_point> hang_up_at_;
  // Who held the port's lock when the last command arrived.
  std::optional<pid_t> sender_lock_;
};

Result<ServeEnd, std::string> Server::run() {
  while (true) {
    if (hang_up_at_ && *hang_up_at_ <= Clock::now()) return ServeEnd::HangUp;
    release_due(Clock::now());
    if (auto written = write_out(); !written) return unexpected(written.error());
    std::array<pollfd, 3> fds{{
        {port_.master(), static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
        {signal_fd_, POLLIN, 0},
        {port_.close_watch(), POLLIN, 0},
    }};
    if (::poll(fds.data(), fds.size(), poll_timeout(Clock::now())) < 0) {
      if (errno == EINTR) continue;
      return unexpected(posix_error("poll", errno));
    }
    if (fds[1].revents != 0) {
      signalfd_siginfo info{};
      (void)!::read(signal_fd_, &info, sizeof info);
      return ServeEnd::Signal;
    }
    if (fds[2].revents != 0) on_port_closed();
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (auto read = read_in(); !read) return unexpected(read.error());
    }
  }
}

// What is still due, and what lies unread in the port, was meant for the tool
// that sent the commands: once it has gone, it is dropped, so that it does not
// pass for the answer to the next tool's command. A tool that locks the port
// holds the lock for its whole exchange: while the lock that the commands came
// under is still held, their sender is still there, and the close came from
// someone else (a run that found the port taken and gave up). Without a lock
// to tell, any close is taken for the sender's.
void Server::on_port_closed() {
  port_.take_close_notifications();
  if (!sender_lock_ || port_.lock_holder() != sender_lock_) {
    pending_.clear();
    out_.clear();
    port_.drop_unread();
    sender_lock_.reset();
  }
  port_.release_abandoned_exclusive_access();
}

void Server::release_due(Clock::time_point now) {
  while (!pending_.empty() && pending_.front().due <= now) {
    out_ += pending_.front().bytes;
    pending_.pop_front();
  }
  if (next_event_ && *next_event_ <= now) {
    if (out_.empty() && pending_.empty()) out_ += event_line();
    next_event_ = now + interval();
  }
}

int Server::poll_timeout(Clock::time_point now) const {
  std::optional<Clock::time_point> wake = next_event_;
  for (const auto& at :
       {pending_.empty() ? std::nullopt : std::optional(pending_.front().due), hang_up_at_}) {
    if (at && (!wake || *at < *wake)) wake = at;
  }
  if (!wake) return -1;
  if (*wake <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count());
}

Result<void, std::string> Server::write_out() {
  while (!out_.empty()) {
    const ssize_t n = ::write(port_.master(), out_.data(), out_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return {};  // the tool reads slower; poll says when
    if (n < 0) return unexpected(posix_error("write", errno));
    out_.erase(0, static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, std::string> Server::read_in() {
  std::array<char, 16384> buffer{};
  const ssize_t n = ::read(port_.master(), buffer.data(), buffer.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return {};
  if (n < 0) return unexpected(posix_error("read", errno));
  if (n == 0) return unexpected(std::string("read: the port closed"));
  sender_lock_ = port_.lock_holder();
  const auto uptime =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - settings_.started);
  Reply reply = device_.receive(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                                static_cast<std::uint64_t>(uptime.count()));
  const std::chrono::milliseconds latency(settings_.latency_ms);
  if (reply.answered())
    pending_.push_back(Pending{Clock::now() + latency, std::move(reply.output)});
  if (reply.hang_up) hang_up_at_ = Clock::now() + std::max(latency, kHangUpDelay);
  return {};
}

}  // namespace

Result<ServeEnd, std::string> serve(Port& port, Device& device, int signal_fd,
                                    const ServeSettings& settings) {
  return Server(port, device, signal_fd, settings).run();
}

}  // namespace vantor::vmodem
