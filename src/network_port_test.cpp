/*
 * Drives NetworkPort against a local listener (LoopbackServer) over both schemes, checking the
 * bytes that cross the wire, the errors a caller reads and how the connection ends. The helpers
 * open the port from a URL string through port_url::parse, as a user's port name would be, then
 * read, write and wait through the port's own calls. Each test accepts the connection before it
 * talks, and the telnet tests first wait for the opening so that later bytes from the server are
 * answers, not a race with the option requests.
 */
#include "network_port.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "loopback_server.hpp"
#include "telnet.hpp"

namespace vantor::network {
namespace {

using namespace std::string_literals;
using testing::LoopbackServer;
using transport::ErrorKind;
using transport::IoErrorKind;

constexpr std::uint32_t kBaud = 115200;
// Short timeout for the tests that expect one to fire; the long one leaves room on a slow machine
// for the tests that expect none.
constexpr Duration kShort = Duration::from_millis(50);
constexpr Duration kLong = Duration::from_secs(5);

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A view into `s`, not a copy: the string must outlive the span, which is why callers pass named
// strings or temporaries used within the same full expression.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A fresh session built with the same speed yields exactly the bytes the port is expected to send
// before any data, so tests compare against it rather than spelling them out.
std::string opening() { return text(telnet::ClientSession(kBaud).opening()); }

struct Opened {
  std::unique_ptr<NetworkPort> port;
  int speed_refusals = 0;
};

// Opens `url` (which must name a network port) and counts speed refusals.
std::unique_ptr<NetworkPort> open(const std::string& url, Duration timeout, int* refusals = nullptr,
                                  Duration connect_timeout = kConnectTimeout) {
  // EXPECT rather than ASSERT so the helper can still return; a failed parse or open returns
  // nullptr, which each test then checks with ASSERT_NE.
  auto where = port_url::parse(url);
  EXPECT_TRUE(where && *where) << url;
  auto port = NetworkPort::open(
      **where, kBaud, timeout,
      [refusals] {
        // The pointer is captured by value; with no counter given, a refusal is simply ignored.
        if (refusals != nullptr) ++*refusals;
      },
      connect_timeout);
  EXPECT_TRUE(port.has_value()) << (port ? "" : port.error().debug());
  return port ? std::move(*port) : nullptr;
}

Result<std::unique_ptr<NetworkPort>, Error> try_open(const std::string& url,
                                                     Duration connect_timeout = kConnectTimeout) {
  auto where = port_url::parse(url);
  EXPECT_TRUE(where && *where) << url;
  // No speed-refused callback is given, so these attempts cannot report one; the short timeout is
  // irrelevant here because only opening is tested.
  return NetworkPort::open(**where, kBaud, kShort, nullptr, connect_timeout);
}

// Reads until `count` data bytes have come, or a failure.
Result<std::string, Error> read_exactly(NetworkPort& port, std::size_t count) {
  std::string got;
  std::vector<std::uint8_t> buffer(8192);
  // A read returns at least one byte but may return fewer than asked, so it loops; for example, 9
  // wanted bytes may come as 4 and then 5. Any error stops the loop and is handed back as is.
  while (got.size() < count) {
    auto n = port.read(buffer);
    if (!n) return unexpected(std::move(n).error());
    EXPECT_GT(*n, 0U);
    got.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return got;
}

// Waits until what the server sent (or its close) has arrived at the port.
bool arrived(const NetworkPort& port) {
  // Polls the raw socket for up to 5 s; needed before discard_input, which does not wait and would
  // otherwise find nothing to drop.
  pollfd entry{port.fd(), POLLIN, 0};
  return ::poll(&entry, 1, 5000) == 1;
}

void write_all(NetworkPort& port, std::string_view bytes) {
  auto data = as_bytes(bytes);
  // write may take only part of the span, so the rest is resent; the final flush puts every byte
  // on the network before the server is asked to read it.
  while (!data.empty()) {
    auto n = port.write(data);
    // ASSERT in a void helper only leaves the helper; the calling test continues and fails on its
    // later checks.
    ASSERT_TRUE(n.has_value()) << n.error().debug();
    data = data.subspan(*n);
  }
  ASSERT_TRUE(port.flush().has_value());
}

TEST(NetworkPortOpen, FailuresReadLikeALocalPorts) {
  struct Case {
    std::string url;
    ErrorKind kind;
    std::string description;  // empty: the resolver's own text, whatever it is
  };
  // A loopback port with no listener, so connecting is refused at once.
  const std::string refused = "127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  const Case cases[] = {
      {"rfc2217://" + refused, ErrorKind{ErrorKind::Tag::NoDeviceError}, "Connection refused"},
      {"socket://" + refused, ErrorKind{ErrorKind::Tag::NoDeviceError}, "Connection refused"},
      {"socket://no-such-host.invalid:4000", ErrorKind{ErrorKind::Tag::NoDeviceError}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto port = try_open(c.url);
    ASSERT_FALSE(port.has_value());
    EXPECT_EQ(port.error().kind, c.kind) << port.error().debug();
    // An empty expected text stands for the resolver's message, which differs between systems;
    // only its presence is checked.
    if (c.description.empty()) {
      EXPECT_NE(port.error().description, "");
    } else {
      EXPECT_EQ(port.error().description, c.description);
    }
  }
}

TEST(NetworkPortOpen, TriesEveryAddressOfAName) {
  // "localhost" may resolve to ::1 first, where nothing listens.
  LoopbackServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  // Passing with a server bound on IPv4 only shows that a refused first address does not end the
  // attempt.
  auto port = open("socket://localhost:" + std::to_string(server.port()), kShort);
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(server.accept());
}

TEST(NetworkPortOpen, ReachesABracketedIpv6Address) {
  LoopbackServer server(AF_INET6);
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback here: " << server.error();
  auto port = open(server.url("rfc2217"), kShort);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.read_until(opening()), opening());
}

TEST(NetworkPortOpen, GivesUpOnAnAddressThatDoesNotAnswer) {
  // A listener whose queue is full leaves further connection requests
  // unanswered, as a host that drops them does.
  LoopbackServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::unique_ptr<NetworkPort>> queued;
  Result<std::unique_ptr<NetworkPort>, Error> attempt = unexpected(Error{});
  // Each successful connection is kept in `queued` so that it stays open and keeps its place in
  // the listener's queue; at most 16 attempts, each given 300 ms to connect.
  for (int i = 0; i < 16; ++i) {
    attempt = try_open(server.url("socket"), Duration::from_millis(300));
    if (!attempt) break;
    queued.push_back(std::move(*attempt));
  }
  ASSERT_FALSE(attempt.has_value()) << "the listener never filled up";
  // The connect timeout reads "Connection timed out", unlike a read or write timeout, which reads
  // "Operation timed out".
  EXPECT_EQ(attempt.error().debug(),
            "Error { kind: TimeoutError, description: \"Connection timed out\" }");
}

TEST(NetworkPortRaw, CarriesBytesUnchangedBothWays) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  auto port = open(server.url("socket"), kLong);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(server.accept());
  const std::string bytes =
      "01\xff\xfb\x01\xff\xff"
      "02\r\n";
  write_all(*port, bytes);
  EXPECT_EQ(server.read_until("\r\n"), bytes);
  ASSERT_TRUE(server.send(bytes));
  EXPECT_EQ(read_exactly(*port, bytes.size()).value(), bytes);
}

TEST(NetworkPortTelnet, SendsTheOpeningFirstAndDoublesIacInData) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  auto port = open(server.url("rfc2217"), kLong);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(server.accept());
  write_all(*port,
            "01\xff"
            "02\r\n");
  // The opening must come before any data, and the single 0xFF in the data goes out doubled.
  EXPECT_EQ(server.read_until("\r\n"), opening() +
                                           "01\xff\xff"
                                           "02\r\n");
}

TEST(NetworkPortTelnet, HandsOnOnlyDataAndAnswersTheServer) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  int refusals = 0;
  auto port = open(server.url("rfc2217"), kLong, &refusals);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(server.accept());
  ASSERT_TRUE(server.read_until(opening()).has_value());
  // A terminal server's greeting, acknowledgements and notifications around
  // and inside a line, and a data byte 0xFF sent doubled.
  ASSERT_TRUE(server.send(
      "\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfe\x01\xff\xfd\x00\xff\xfb\x00\xff\xfd\x2c"
      "\xff\xfa\x2c\x65\x00\x01\xc2\x00\xff\xf0"
      "01\xff\xfa\x2c\x6b\xb0\xff\xf0"
      "02\xff\xf1\xff\xff"
      "03\r\n"s));
  // Of all the bytes sent, only nine are data: '0','1','0','2', one 0xFF from the doubled pair,
  // '0','3','\r','\n'.
  EXPECT_EQ(read_exactly(*port, 9).value(),
            "0102\xff"
            "03\r\n");
  // Echo was refused, once; the speed was set.
  EXPECT_EQ(server.take_received(std::chrono::milliseconds(20)), "\xff\xfe\x01");
  EXPECT_EQ(refusals, 0);
}

TEST(NetworkPortTelnet, ReportsAnotherSpeedOnce) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  int refusals = 0;
  auto port = open(server.url("rfc2217"), kLong, &refusals);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(server.accept());
  const std::string speed_9600 = "\xff\xfa\x2c\x65\x00\x00\x25\x80\xff\xf0"s;
  // The same speed answer comes twice, yet the callback must fire only once.
  ASSERT_TRUE(server.send(speed_9600 + "0" + speed_9600 + "1"));
  EXPECT_EQ(read_exactly(*port, 2).value(), "01");
  EXPECT_EQ(refusals, 1);
}

TEST(NetworkPortTelnet, CommandsAloneDoNotStretchTheTimeout) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  auto port = open(server.url("rfc2217"), kShort);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(server.accept());
  // Only commands arrive, so a single read must still time out after kShort rather than restart
  // its wait on each command.
  ASSERT_TRUE(server.send("\xff\xf1\xff\xfa\x2c\x6b\x00\xff\xf0"s));
  std::vector<std::uint8_t> buffer(64);
  auto read = port->read(buffer);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().debug(),
            "Error { kind: TimeoutError, description: \"Operation timed out\" }");
}

TEST(NetworkPort, ClosedConnectionIsADeviceThatWentAway) {
  for (const char* scheme : {"socket", "rfc2217"}) {
    SCOPED_TRACE(scheme);
    LoopbackServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto port = open(server.url(scheme), kLong);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(server.send("0102"));
    server.close_connection();
    // What came before the close is still read, then the failure.
    EXPECT_EQ(read_exactly(*port, 4).value(), "0102");
    std::vector<std::uint8_t> buffer(64);
    auto read = port->read(buffer);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().debug(),
              "Error { kind: IoError(BrokenPipe), description: \"Broken pipe\" }");
    // A first large write may be taken into the socket's buffers before the reset from the closed
    // end arrives, so a second one is allowed before the failure is required.
    auto write = port->write(as_bytes(std::string(1 << 20, 'a')));
    if (write) write = port->write(as_bytes(std::string(1 << 20, 'a')));
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error().debug(),
              "Error { kind: IoError(BrokenPipe), description: \"Broken pipe\" }");
  }
}

TEST(NetworkPort, SilenceAndAServerThatStopsReadingTimeOut) {
  for (const char* scheme : {"socket", "rfc2217"}) {
    SCOPED_TRACE(scheme);
    LoopbackServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    auto port = open(server.url(scheme), kShort);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(server.accept());
    std::vector<std::uint8_t> buffer(64);
    auto read = port->read(buffer);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().debug(),
              "Error { kind: TimeoutError, description: \"Operation timed out\" }");
    // The server never reads: the connection's buffers fill, then a write
    // waits out the timeout.
    const std::string block(1 << 16, 'a');
    Result<std::size_t, Error> written = std::size_t{0};
    // Up to 4096 blocks of 64 KiB (256 MiB) are written, stopping at the first failure, which must
    // come once the unread buffers are full.
    for (int i = 0; i < 4096 && written; ++i) written = port->write(as_bytes(block));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().debug(),
              "Error { kind: TimeoutError, description: \"Operation timed out\" }");
    auto flushed = port->flush();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().debug(),
              "Error { kind: TimeoutError, description: \"Operation timed out\" }");
    // What was never sent stays unsent: the connection is reset, not closed.
    EXPECT_TRUE(port->discard_output().has_value());
    port.reset();
    EXPECT_EQ(server.read_until_closed(), ECONNRESET);
  }
}

TEST(NetworkPort, ClosesInOrderWhenEverythingWasSent) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  auto port = open(server.url("rfc2217"), kLong);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(server.accept());
  write_all(*port, "010000\r\n");
  EXPECT_TRUE(port->discard_output().has_value());
  port.reset();
  // Everything was flushed, so discard_output leaves nothing to drop and the close is orderly: the
  // server reads end of stream (0).
  EXPECT_EQ(server.read_until_closed(), 0);
}

TEST(NetworkPortTelnet, DiscardingInputDropsDataButTakesCommands) {
  LoopbackServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  int refusals = 0;
  auto port = open(server.url("rfc2217"), kShort, &refusals);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(server.accept());
  ASSERT_TRUE(server.read_until(opening()).has_value());
  ASSERT_TRUE(server.send("0102000000\r\n\xff\xfb\x01\xff\xfa\x2c\x65\x00\x00\x25\x80\xff\xf0"s));
  ASSERT_TRUE(arrived(*port));
  // The data is dropped, yet the commands behind it are still handled: the speed answer counts a
  // refusal and the server gets a reply.
  ASSERT_TRUE(port->discard_input().has_value());
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(server.read_until("\xff\xfe\x01"), "\xff\xfe\x01");
  std::vector<std::uint8_t> buffer(64);
  // Nothing is left to read, since the data was dropped, so the read times out.
  auto read = port->read(buffer);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, ErrorKind{ErrorKind::Tag::TimeoutError});
  server.close_connection();
  ASSERT_TRUE(arrived(*port));
  // Once the close has arrived, discarding reports it as BrokenPipe rather than succeeding
  // silently.
  auto discarded = port->discard_input();
  ASSERT_FALSE(discarded.has_value());
  EXPECT_EQ(discarded.error().debug(),
            "Error { kind: IoError(BrokenPipe), description: \"Broken pipe\" }");
}

}  // namespace
}  // namespace vantor::network
