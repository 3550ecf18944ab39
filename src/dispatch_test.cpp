/*
 * Runs dispatch over a Modem whose protocol sits on a scripted FakeTransport with debug off. Each
 * case compares the printed text or failure text and, where listed, the frames sent. Payloads that
 * fail to decode are shown to fail before anything goes to the device.
 */
#include "dispatch.hpp"

#include <gtest/gtest.h>

#include "protocol_script.hpp"

namespace vantor {
namespace {

using testing::event;
using testing::FakeTransport;
using testing::ok;

// The scripted exchange for one request: acknowledgements and events in turn, a four-byte Ok, the
// response data, then a closing Ok.
std::vector<FakeTransport::Step> request_answering(Bytes response) {
  return {ok(), event(), ok(), event(), ok({0, 0, 0, 0}), ok(std::move(response)), ok()};
}

struct DispatchCase {
  const char* name;
  CliCommand command;
  std::vector<FakeTransport::Step> device;
  std::string expected;  // "out:" + the printed text, or "err:" + the failure's debug form
  // An empty list means the frames are not compared, unless `device` is empty too.
  std::vector<Bytes> sent;
};

TEST(Dispatch, PrintsEachSubcommandsResult) {
  // Sixteen bytes, printed in full as 32 lowercase digits.
  Bytes identity(16, 0);
  identity[0] = 0x01;
  identity[1] = 0xab;
  // get-info reads 5 as the firmware version and e8 03 00 00 as 1000 ms of uptime.
  // set-application-data sends number 11, then sixteen zero bytes for the empty-braced model id,
  // then 7 as four little-endian bytes. A timed-out wait carries the transport error inside
  // Command(...).
  const DispatchCase cases[] = {
      {"read-status",
       cli::ReadStatus{},
       {ok({1, 0, 0, 0})},
       "out:Status: Network Connection: true; Response: false; Error: false\n",
       {{1, 0, 0, 0}}},
      {"ping", cli::Ping{}, {ok()}, "out:Pong\n", {{2, 0, 0, 0}}},
      {"get-identity",
       cli::GetIdentity{},
       {ok(identity)},
       "out:Device Id: 01ab0000000000000000000000000000\n",
       {{3, 0, 0, 0}}},
      {"get-device-url",
       cli::GetDeviceUrl{},
       {ok(Bytes(32, 'u'))},
       "out:Device URL: " + std::string(32, 'u') + "\n",
       {{4, 0, 0, 0}}},
      {"get-info",
       cli::GetInfo{},
       {ok({5, 0, 0, 0, 0xe8, 3, 0, 0})},
       "out:Info: Firmware Version: 5; Uptime: 1000 ms\n",
       {{10, 0, 0, 0}}},
      {"set-application-data",
       cli::SetApplicationData{{}, 7},
       {ok()},
       "out:Done\n",
       {{11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}}},
      {"identify", cli::Identify{}, {ok()}, "out:Identification\n", {{12, 0, 0, 0}}},
      {"command without payload",
       cli::Command{CommandId::Ping, std::nullopt},
       {ok()},
       "out:Response: \n",
       {{2, 0, 0, 0}}},
      {"command with mixed-case payload",
       cli::Command{CommandId::GetInfo, "0A0b"},
       {ok({0xab})},
       "out:Response: ab\n",
       {{10, 0, 0, 0, 0x0a, 0x0b}}},
      {"command with odd payload sends nothing",
       cli::Command{CommandId::Ping, "abc"},
       {},
       "err:OddLength",
       {}},
      {"command with bad digit sends nothing",
       cli::Command{CommandId::Ping, "0g"},
       {},
       "err:InvalidHexCharacter { c: 'g', index: 1 }",
       {}},
      {"wait prints nothing", cli::Wait{Duration::from_millis(1500)}, {event()}, "out:", {}},
      {"wait times out",
       cli::Wait{Duration::from_millis(1500)},
       {},
       R"e(err:Error { kind: Command(Transport(TimeoutError)), description: "Operation timed out" })e",
       {}},
      {"request in hex",
       cli::Request{"0A0b", false},
       request_answering({0x68, 0x69}),
       "out:Response: 6869\n",
       {}},
      {"request as text",
       cli::Request{"abc", true},
       request_answering({0x68, 0x69}),
       "out:Response: hi\n",
       {}},
      {"request with empty payload",
       cli::Request{"", false},
       request_answering({}),
       "out:Response: \n",
       {}},
      {"request with odd payload", cli::Request{"abc", false}, {}, "err:OddLength", {}},
      {"request with bad digits",
       cli::Request{"zz", false},
       {},
       "err:InvalidHexCharacter { c: 'z', index: 0 }",
       {}},
      {"text response not UTF-8",
       cli::Request{"x", true},
       request_answering({0x68, 0xff}),
       "err:FromUtf8Error { bytes: [104, 255], error: Utf8Error { valid_up_to: 1, error_len: "
       "Some(1) } }",
       {}},
      {"text response cut short",
       cli::Request{"x", true},
       request_answering({0x68, 0xe2, 0x82}),
       "err:FromUtf8Error { bytes: [104, 226, 130], error: Utf8Error { valid_up_to: 1, "
       "error_len: None } }",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<FakeTransport::Script>();
    script->steps.assign(c.device.begin(), c.device.end());
    // Debug is off, so nothing is traced.
    Modem modem(CommandProtocol(std::make_unique<FakeTransport>(script), false));
    auto result = dispatch(modem, c.command);
    // Both outcomes fold into one string so that the table can hold either.
    EXPECT_EQ(result ? "out:" + *result : "err:" + result.error(), c.expected);
    // Cases with no device steps must send nothing, which catches a payload error that still
    // reached the transport; request cases list no frames and skip the check.
    if (!c.sent.empty() || c.device.empty()) {
      EXPECT_EQ(script->sent(), c.sent);
    }
  }
}

TEST(Dispatch, TextRequestSendsTheTextsOwnBytes) {
  auto script = std::make_shared<FakeTransport::Script>();
  auto steps = request_answering({});
  script->steps.assign(steps.begin(), steps.end());
  Modem modem(CommandProtocol(std::make_unique<FakeTransport>(script), false));
  ASSERT_TRUE(dispatch(modem, cli::Request{"abc", true}));
  // The second frame sent carries command number 7 and then 'a', 'b', 'c' as they are, not
  // hex-decoded.
  EXPECT_EQ(script->sent().at(1), (Bytes{7, 0, 0, 0, 'a', 'b', 'c'}));
}

}  // namespace
}  // namespace vantor
