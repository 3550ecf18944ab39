/*
 * Tests CommandProtocol against a scripted FakeTransport, with each Harness collecting into a
 * string the trace blocks the protocol would print. The tests check the bytes each request sends
 * and how each response frame becomes data or an error. They also cover the size limit for one
 * frame, what is traced with debug on and off, and the timeout each wait_for_event passes on. A
 * final test checks that command names round-trip through their command-line spelling.
 */
#include "command.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"
#include "protocol_script.hpp"

namespace vantor {
namespace {

using testing::FakeTransport;
using Tag = transport::ErrorKind::Tag;

// A protocol over a scripted device that keeps the trace blocks it would print.
struct Harness {
  // Members initialize in declaration order, so the member `script` already holds the moved
  // pointer when FakeTransport gets its copy, and `trace` exists before the protocol can call the
  // lambda that appends to it.
  explicit Harness(std::shared_ptr<FakeTransport::Script> s, bool debug = true)
      : script(std::move(s)),
        protocol(
            std::make_unique<FakeTransport>(script), debug,
            [this](std::string_view title, bool outgoing, const std::vector<AnnotatedBytes>& e) {
              trace += format_block(title, outgoing, e, false);
            }) {}

  std::shared_ptr<FakeTransport::Script> script;
  std::string trace;
  CommandProtocol protocol;
};

// GetInfo is number 10 and Identify is 12; each request starts with that number as four
// little-endian bytes, and an empty payload adds nothing after them.
TEST(CommandProtocol, RequestIsCommandNumberThenPayload) {
  Harness h(testing::script_of({testing::ok(), testing::ok()}));
  ASSERT_TRUE(h.protocol.command(CommandId::GetInfo, {}, 0));
  ASSERT_TRUE(h.protocol.command(CommandId::Identify, {0x0a, 0x0b}, 0));
  EXPECT_EQ(h.script->sent(), (std::vector<Bytes>{{0x0a, 0, 0, 0}, {0x0c, 0, 0, 0, 0x0a, 0x0b}}));
}

struct ResponseCase {
  const char* name;
  FakeTransport::Step response;
  std::size_t min_len;
  const char* expected;  // "ok:<hex data>" or the error's debug form
};

// The status is the first two bytes read little-endian, so raw({0, 1}) is code 256, and fewer than
// two bytes is a frame too small. A nonzero status maps to its error and drops any data after it.
// min_len applies to the data after the status, so two bytes against a minimum of three fail.
TEST(CommandProtocol, SettlesEachResponse) {
  const ResponseCase cases[] = {
      {"status 0, no data", testing::ok(), 0, "ok:"},
      {"status 0 with data", testing::ok({1, 2, 3}), 3, "ok:010203"},
      {"one byte", testing::raw({0}), 0,
       R"e(Error { kind: InvalidSize, description: "Invalid frame received (too small)" })e"},
      {"empty", testing::raw({}), 0,
       R"e(Error { kind: InvalidSize, description: "Invalid frame received (too small)" })e"},
      {"status 1", testing::reply(1), 0,
       R"e(Error { kind: InvalidCommandId, description: "Device returned invalid command ID error" })e"},
      {"status 2 drops its data", testing::reply(2, {9, 9}), 0,
       R"e(Error { kind: InvalidSize, description: "Device returned invalid size error" })e"},
      {"status 3", testing::reply(3), 0,
       R"e(Error { kind: ParsingError, description: "Device returned parsing error" })e"},
      {"status 4", testing::reply(4), 0,
       R"e(Error { kind: InvalidState, description: "Device returned invalid state error" })e"},
      {"status 5", testing::reply(5), 0,
       R"e(Error { kind: InvalidError, description: "Unknown error code returned by device: 5" })e"},
      {"status bytes are little-endian", testing::raw({0, 1}), 0,
       R"e(Error { kind: InvalidError, description: "Unknown error code returned by device: 256" })e"},
      {"data shorter than the minimum", testing::ok({1, 2}), 3,
       R"e(Error { kind: InvalidSize, description: "Response too small" })e"},
      {"transport failure", testing::failure(Tag::TimeoutError, "Operation timed out"), 0,
       R"e(Error { kind: Transport(TimeoutError), description: "Operation timed out" })e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Debug is off because only the settled result is compared here.
    Harness h(testing::script_of({c.response}), false);
    auto result = h.protocol.command(CommandId::Ping, {}, c.min_len);
    // Success becomes "ok:" plus lowercase hex so that either outcome compares as one string.
    std::string got = result ? "ok:" + hex::encode_lower(*result) : result.error().debug();
    EXPECT_EQ(got, c.expected);
  }
}

TEST(CommandProtocol, SendFailureIsReportedWithTheTransportText) {
  auto script = testing::script_of({});
  script->send_failure = transport::Error{
      transport::ErrorKind::io_error(transport::IoErrorKind::BrokenPipe), "Broken pipe"};
  Harness h(script);
  auto result = h.protocol.command(CommandId::Ping, {}, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(),
            R"e(Error { kind: Transport(IoError(BrokenPipe)), description: "Broken pipe" })e");
  // The request block is traced before the send fails and no response block follows; 02000000 is
  // Ping's number.
  EXPECT_EQ(h.trace,
            "Request\n  Command Id Request \n> 02000000           \n  Ping       0 bytes \n\n");
}

// The request is the 4-byte command number and the payload: a payload of
// 65531 bytes is the largest that one frame carries.
TEST(CommandProtocol, ARequestTooLargeForOneFrameIsNeitherSentNorTraced) {
  struct Case {
    std::size_t payload;
    bool sent;
  };
  // With the 4-byte command number, 65531 payload bytes make a 65535-byte frame and 65532 make
  // 65536, the size the error reports.
  for (const Case c : {Case{65531, true}, Case{65532, false}}) {
    SCOPED_TRACE(c.payload);
    Harness h(testing::script_of({testing::ok()}));
    auto result = h.protocol.command(CommandId::Ping, Bytes(c.payload, 0), 0);
    EXPECT_EQ(h.script->sent().size(), c.sent ? 1U : 0U);
    EXPECT_EQ(h.trace.empty(), !c.sent);
    // The accepted size only has to reach the device; its result is not checked.
    if (c.sent) continue;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(),
              "Error { kind: Transport(IoError(InvalidInput)), description: \"payload too large "
              "for one frame: 65536 bytes (at most 65535)\" }");
  }
}

struct TraceCase {
  const char* name;
  FakeTransport::Step response;
  std::size_t min_len;
  std::string expected_trace;
};

TEST(CommandProtocol, TracesRequestAndSettledResponse) {
  const std::string request =
      "Request\n  Command Id Request \n> 01000000   AB      \n  ReadStatus 1 bytes \n\n";
  // The too-short case traces an Ok response of one byte even though command then fails on
  // min_len; a frame under two bytes and a receive failure add no response block.
  const TraceCase cases[] = {
      {"success", testing::ok({5, 0, 0, 0}), 0,
       "Response\n  Error Code Response \n< 0000       05000000 \n  Ok(())     4 bytes  \n\n"},
      {"device error widens its column", testing::reply(3), 0,
       // The annotation is 79 characters wide, and so is the column.
       "Response\n"
       "  Error Code" +
           std::string(70, ' ') + "Response \n" + "< 0300" + std::string(76, ' ') +
           std::string(9, ' ') + "\n" +
           "  Err(Error { kind: ParsingError, description: \"Device returned parsing error\" }) "
           "0 bytes  \n\n"},
      {"too short for the caller is traced first", testing::ok({1}), 4,
       "Response\n  Error Code Response \n< 0000       01       \n  Ok(())     1 bytes  \n\n"},
      {"frame too small is not traced", testing::raw({0}), 0, ""},
      {"receive failure is not traced", testing::failure(Tag::TimeoutError, "Operation timed out"),
       0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(testing::script_of({c.response}));
    (void)h.protocol.command(CommandId::ReadStatus, {0xab}, c.min_len);
    EXPECT_EQ(h.trace, request + c.expected_trace);
  }
}

TEST(CommandProtocol, NothingIsTracedWithDebugOff) {
  // With debug off, neither the command nor the event reaches the trace callback.
  Harness h(testing::script_of({testing::ok(), testing::event()}), false);
  ASSERT_TRUE(h.protocol.command(CommandId::Ping, {}, 0));
  ASSERT_TRUE(h.protocol.wait_for_event(Duration::from_millis(1500)));
  EXPECT_EQ(h.trace, "");
}

TEST(CommandProtocol, WaitForEventPassesTheTimeoutAndTracesOnlyArrivals) {
  Harness h(testing::script_of({testing::event(), testing::ok()}));
  ASSERT_TRUE(h.protocol.wait_for_event(Duration::from_millis(1500)));
  // The script answers this wait with a command response instead of an event, which is refused as
  // a decoding error.
  auto unexpected_response = h.protocol.wait_for_event(Duration::from_secs(5));
  ASSERT_FALSE(unexpected_response);
  EXPECT_EQ(
      unexpected_response.error().debug(),
      R"e(Error { kind: Transport(DecodingError), description: "Invalid response received" })e");
  // 1500 ms reaches the transport as 1 s plus 500'000'000 ns.
  EXPECT_EQ(h.script->waits(), (std::vector<Duration>{{1, 500'000'000}, {5, 0}}));
  // Only the event that arrived is traced, and its block has empty rows.
  EXPECT_EQ(h.trace, "Event\n  \n< \n  \n\n");
}

TEST(CommandNames, MatchTheirNumbers) {
  EXPECT_EQ(name(CommandId::GetDeviceURL), "GetDeviceURL");
  EXPECT_EQ(cli_name(CommandId::GetDeviceURL), "get-device-url");
  EXPECT_EQ(number(CommandId::Identify), 12U);
  // Every command survives a round trip through its CLI spelling, while the enum spelling "Ping"
  // is not accepted as a CLI name.
  for (CommandId id : kAllCommands) EXPECT_EQ(command_from_cli_name(cli_name(id)), id);
  EXPECT_EQ(command_from_cli_name("Ping"), std::nullopt);
}

}  // namespace
}  // namespace vantor
