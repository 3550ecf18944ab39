/*
 * Tests Modem against a scripted FakeTransport. Each test lists the device's replies and events in
 * order, runs one operation, and checks both the outcome and the commands that went out. outcome
 * shows a value with a formatter for its type, or a failure by its debug form, so one expected
 * string covers either result.
 */
#include "modem.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"
#include "protocol_script.hpp"

namespace vantor {
namespace {

using testing::event;
using testing::FakeTransport;
using testing::ok;
using testing::reply;
using C = CommandId;

// Each Modem gets a fresh fake transport that shares the script, so the test can read what was
// sent and waited after the modem is gone; debug output is off.
Modem modem_over(const std::shared_ptr<FakeTransport::Script>& script) {
  return Modem(CommandProtocol(std::make_unique<FakeTransport>(script), false));
}

template <typename T>
std::string outcome(const Result<T, modem::Error>& result, std::string (*show)(const T&)) {
  return result ? show(*result) : result.error().debug();
}

std::string show_status(const Status& s) { return s.display(); }
std::string show_info(const Info& i) { return i.display(); }
std::string show_bytes(const Bytes& b) { return hex::encode_lower(b); }
std::string show_text(const std::string& s) { return s; }

// The cases are: all three flags set; a fifth byte ignored; only bits 0 to 2 read from a word with
// every other bit set; and two bytes refused as too small. Every case sends only ReadStatus,
// because a short reply is refused after it arrives.
TEST(Modem, DecodesStatusWord) {
  struct Case {
    Bytes data;
    const char* expected;
  };
  const Case cases[] = {
      {{7, 0, 0, 0}, "Network Connection: true; Response: true; Error: true"},
      {{1, 0, 0, 0, 0xff}, "Network Connection: true; Response: false; Error: false"},
      {{0xf8, 0xff, 0xff, 0xff}, "Network Connection: false; Response: false; Error: false"},
      {{7, 0}, R"e(Error { kind: Command(InvalidSize), description: "Response too small" })e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto script = testing::script_of({ok(c.data)});
    EXPECT_EQ(outcome(modem_over(script).read_status(), show_status), c.expected);
    EXPECT_EQ(testing::commands_sent(*script), std::vector<C>{C::ReadStatus});
  }
}

TEST(Modem, DecodesInfoIdentityAndUrl) {
  // One script serves two calls. Nine bytes decode as version 5 and 1000 ms (0x03e8), the extra
  // byte ignored; then six bytes fall short of the eight required.
  auto info = testing::script_of({ok({5, 0, 0, 0, 0xe8, 3, 0, 0, 9}), ok({5, 0, 0, 0, 0xe8, 3})});
  Modem m = modem_over(info);
  EXPECT_EQ(outcome(m.get_info(), show_info), "Firmware Version: 5; Uptime: 1000 ms");
  EXPECT_EQ(outcome(m.get_info(), show_info),
            R"e(Error { kind: Command(InvalidSize), description: "Response too small" })e");

  // Identity needs at least 16 bytes: 20 bytes come back whole, and 15 fail.
  Bytes twenty(20, 0xab), fifteen(15, 1);
  auto identity = testing::script_of({ok(twenty), ok(fifteen)});
  Modem mi = modem_over(identity);
  EXPECT_EQ(outcome(mi.get_identity(), show_bytes), hex::encode_lower(twenty));
  EXPECT_FALSE(mi.get_identity());

  // A 40-byte URL with 0xff at index 7 becomes seven 'a's, the three UTF-8 bytes of U+FFFD, then
  // the remaining 32 'a's. A URL of 31 bytes is below the 32 required.
  Bytes url(40, 'a');
  url[7] = 0xff;
  auto urls = testing::script_of({ok(url), ok(Bytes(31, 'a'))});
  Modem mu = modem_over(urls);
  EXPECT_EQ(outcome(mu.get_device_url(), show_text),
            std::string(7, 'a') + "\xef\xbf\xbd" + std::string(32, 'a'));
  EXPECT_EQ(outcome(mu.get_device_url(), show_text),
            R"e(Error { kind: Command(InvalidSize), description: "Response too small" })e");
}

TEST(Modem, SetApplicationDataSendsUuidThenSchemaVersion) {
  auto script = testing::script_of({ok({1, 2, 3})});
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 0x11);
  ASSERT_TRUE(modem_over(script).set_application_data(id, 1));
  // The first frame holds command number 0x0b as four little-endian bytes, the id bytes 00, 11 …
  // ff, then schema version 1. The three reply bytes pass because the command requires no minimum
  // length.
  EXPECT_EQ(hex::encode_lower(script->sent().at(0)),
            "0b000000"
            "00112233445566778899aabbccddeeff"
            "01000000");
}

TEST(Modem, DeviceErrorKeepsItsText) {
  // reply(4) gives a response that the protocol reports as InvalidState, and the protocol's
  // description is kept unchanged.
  auto script = testing::script_of({reply(4)});
  auto result = modem_over(script).get_info();
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().debug(),
      R"e(Error { kind: Command(InvalidState), description: "Device returned invalid state error" })e");
}

// One row per outcome of the request exchange: what the device does, which
// commands go out, and how the exchange ends.
struct RequestCase {
  const char* name;
  // The fake's steps in order: ok(...) is a response carrying data, event() is an event the device
  // sends, and reply(n) is a response that fails the command.
  std::vector<FakeTransport::Step> device;
  std::vector<C> sent;
  const char* expected;  // response in hex, or the failure's debug form
};

TEST(Request, SendsExactlyTheCommandsOfEachOutcome) {
  const Bytes hi{0x68, 0x69};
  const char* handler_timeout =
      R"e(Error { kind: RequestError(HandlerTimeout), description: "Error making request" })e";
  // The payload is always 0a 0b. A status of 4 sets the error flag. Error codes are little-endian,
  // so 01 02 is 0x0201 (HandlerTimeout), while 00 03 is 0x0300; that value has no code, so the
  // exchange goes on to GetResponse and a second CloseConnection.
  const RequestCase cases[] = {
      {"error flag clear",
       {ok(), event(), ok(), event(), ok({0, 0, 0, 0}), ok(hi), ok()},
       {C::RequestConnection, C::SendRequest, C::ReadStatus, C::GetResponse, C::CloseConnection},
       "6869"},
      {"only bit 2 counts",
       {ok(), event(), ok(), event(), ok({3, 0xff, 0xff, 0xff}), ok(hi), ok()},
       {C::RequestConnection, C::SendRequest, C::ReadStatus, C::GetResponse, C::CloseConnection},
       "6869"},
      {"known error code",
       {ok(), event(), ok(), event(), ok({4, 0, 0, 0}), ok(), ok({1, 2})},
       {C::RequestConnection, C::SendRequest, C::ReadStatus, C::CloseConnection, C::GetError},
       handler_timeout},
      {"code Ok still fails",
       {ok(), event(), ok(), event(), ok({4, 0, 0, 0}), ok(), ok({0, 0})},
       {C::RequestConnection, C::SendRequest, C::ReadStatus, C::CloseConnection, C::GetError},
       R"e(Error { kind: RequestError(Ok), description: "Error making request" })e"},
      {"extra error bytes are ignored",
       {ok(), event(), ok(), event(), ok({4, 0, 0, 0}), ok(), ok({1, 2, 0xff})},
       {C::RequestConnection, C::SendRequest, C::ReadStatus, C::CloseConnection, C::GetError},
       handler_timeout},
      {"unknown code goes on to the response",
       {ok(), event(), ok(), event(), ok({4, 0, 0, 0}), ok(), ok({0, 3}), ok(hi), ok()},
       {C::RequestConnection, C::SendRequest, C::ReadStatus, C::CloseConnection, C::GetError,
        C::GetResponse, C::CloseConnection},
       "6869"},
      {"one byte of error data",
       {ok(), event(), ok(), event(), ok({4, 0, 0, 0}), ok(), ok({1})},
       {C::RequestConnection, C::SendRequest, C::ReadStatus, C::CloseConnection, C::GetError},
       R"e(Error { kind: Command(InvalidSize), description: "Response too small" })e"},
      {"response frame where an event was due",
       {ok(), ok()},
       {C::RequestConnection},
       R"e(Error { kind: Command(Transport(DecodingError)), description: "Invalid response received" })e"},
      {"event before the first response is dropped, then a further one is needed",
       {event(), ok()},
       {C::RequestConnection},
       R"e(Error { kind: Command(Transport(TimeoutError)), description: "Operation timed out" })e"},
      {"no event after the request",
       {ok(), event(), ok()},
       {C::RequestConnection, C::SendRequest},
       R"e(Error { kind: Command(Transport(TimeoutError)), description: "Operation timed out" })e"},
      {"connection refused by the device",
       {reply(4)},
       {C::RequestConnection},
       R"e(Error { kind: Command(InvalidState), description: "Device returned invalid state error" })e"},
      {"response fetch fails: no clean-up",
       {ok(), event(), ok(), event(), ok({0, 0, 0, 0}), reply(4)},
       {C::RequestConnection, C::SendRequest, C::ReadStatus, C::GetResponse},
       R"e(Error { kind: Command(InvalidState), description: "Device returned invalid state error" })e"},
      {"final close fails the whole request",
       {ok(), event(), ok(), event(), ok({0, 0, 0, 0}), ok(hi), reply(1)},
       {C::RequestConnection, C::SendRequest, C::ReadStatus, C::GetResponse, C::CloseConnection},
       R"e(Error { kind: Command(InvalidCommandId), description: "Device returned invalid command ID error" })e"},
  };
  // commands_sent lists commands only, so events never show in the expected sequence. A script
  // that runs out where an event is due ends the exchange as a timeout.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<FakeTransport::Script>();
    script->steps.assign(c.device.begin(), c.device.end());
    EXPECT_EQ(outcome(modem_over(script).request({0x0a, 0x0b}), show_bytes), c.expected);
    EXPECT_EQ(testing::commands_sent(*script), c.sent);
  }
}

// Waits are recorded in order: 30 s for the connection event, then 5 s for the second event. The
// second frame is SendRequest, 07 00 00 00, followed by the payload unchanged.
TEST(Request, WaitsThirtyThenFiveSecondsAndCarriesThePayload) {
  auto script =
      testing::script_of({ok(), event(), ok(), event(), ok({0, 0, 0, 0}), ok({0x68, 0x69}), ok()});
  ASSERT_TRUE(modem_over(script).request({0x0a, 0x0b}));
  EXPECT_EQ(script->waits(),
            (std::vector<Duration>{Duration::from_secs(30), Duration::from_secs(5)}));
  EXPECT_EQ(hex::encode_lower(script->sent().at(1)), "070000000a0b");
}

TEST(Request, PayloadTooLargeForOneFrameIsRefusedBeforeAnythingIsSent) {
  // A payload of exactly kMaxRequestPayload goes through, and its SendRequest frame, with the
  // command number, fills the frame payload limit.
  auto fits = testing::script_of({ok(), event(), ok(), event(), ok({0, 0, 0, 0}), ok(), ok()});
  ASSERT_TRUE(modem_over(fits).request(Bytes(kMaxRequestPayload, 0x5a)));
  EXPECT_EQ(fits->sent().at(1).size(), transport::kMaxFramePayload);

  // One byte more is refused before the transport is touched: the script records no call at all.
  auto script = testing::script_of({});
  auto result = modem_over(script).request(Bytes(kMaxRequestPayload + 1, 0x5a));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(),
            "Error { kind: Command(Transport(IoError(InvalidInput))), description: \"request "
            "payload too large for one frame: 65532 bytes (at most 65531)\" }");
  EXPECT_TRUE(script->calls.empty());
}

// 0x0203, 0x0300 and 0x0001 each share one byte with some entry in the table, yet none of them
// matches.
TEST(RequestErrorCode, LooksUpTheWholeValue) {
  EXPECT_EQ(request_error_code_from_value(0x0000), RequestErrorCode::Ok);
  EXPECT_EQ(request_error_code_from_value(0x0102), RequestErrorCode::DisconnectionError);
  EXPECT_EQ(request_error_code_from_value(0x0202), RequestErrorCode::HandlerFailed);
  EXPECT_EQ(request_error_code_from_value(0x0203), std::nullopt);
  EXPECT_EQ(request_error_code_from_value(0x0300), std::nullopt);
  EXPECT_EQ(request_error_code_from_value(0x0001), std::nullopt);
  EXPECT_EQ(name(RequestErrorCode::SecurityError), "SecurityError");
}

}  // namespace
}  // namespace vantor
