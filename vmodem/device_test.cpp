/*
 * Tests Device only through receive and its public accessors, comparing the output with expected
 * hexadecimal lines. Single-line cases each get a fresh device built from settings().
 * Request-exchange and fault cases feed Steps to one device through run_steps, because their
 * answers depend on the state that earlier commands left. Each expected line spells out the frame
 * type 01, the little-endian length (status plus data), the status code and the data.
 */
#include "device.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.hpp"

namespace vantor::vmodem {
namespace {

constexpr char kEvent[] = "020000\r\n";
// These are answers with no data: length 0002 (the status alone), then the status in
// little-endian, so InvalidSize appears as 02 00.
constexpr char kOk[] = "0102000000\r\n";
constexpr char kInvalidCommandId[] = "0102000100\r\n";
constexpr char kInvalidSize[] = "0102000200\r\n";
constexpr char kParsingError[] = "0102000300\r\n";
constexpr char kInvalidState[] = "0102000400\r\n";

// The command lines the host sends, as the tool writes them.
constexpr char kReadStatus[] = "01040001000000\r\n";
// Each command line is frame 01 with length 0004, then the command number as 4 little-endian
// bytes. For example, 05 00 00 00 is RequestConnection and 09 00 00 00 is GetError.
constexpr char kPing[] = "01040002000000\r\n";
constexpr char kRequestConnection[] = "01040005000000\r\n";
constexpr char kCloseConnection[] = "01040006000000\r\n";
// Length 0006: command 07 followed by the two payload bytes 68 69, which the handler echoes back.
constexpr char kSendRequest6869[] = "010600070000006869\r\n";
constexpr char kGetResponse[] = "01040008000000\r\n";
constexpr char kGetError[] = "01040009000000\r\n";

// A fixed identity, a 38-byte URL and firmware version 5 let answers be compared byte for byte.
DeviceSettings settings() {
  DeviceSettings device;
  device.identity = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  device.device_url = "https://example.com/devices/0123456789";
  device.firmware_version = 5;
  return device;
}

// Builds a ReadStatus answer: length 0006, status 0000, then the status word as 4 little-endian
// bytes. It takes a single hex digit, so "3" gives the data 03 00 00 00.
std::string status_answer(const char* word) {
  return std::string("01060000000") + word + "000000\r\n";
}

TEST(DeviceTest, AnswersEachCommand) {
  struct Case {
    const char* name;
    std::string line;
    std::string expected;
  };
  // GetIdentity's length 0x12 is 16 bytes plus 2, and GetDeviceURL's 0x28 is the URL's 38 bytes
  // plus 2. GetInfo carries firmware 05000000 and uptime 1000 ms as e8030000. The last four cases
  // vary only the spelling of the line.
  const std::vector<Case> cases = {
      {"read-status", kReadStatus, "010600000000000000\r\n"},
      {"ping", kPing, kOk},
      {"get-identity", "01040003000000\r\n", "011200000000112233445566778899aabbccddeeff\r\n"},
      {"get-device-url", "01040004000000\r\n",
       "012800000068747470733a2f2f6578616d706c652e636f6d2f646576696365732f30313233343536373839"
       "\r\n"},
      {"get-info: firmware version and uptime", "0104000a000000\r\n",
       "010a00000005000000e8030000\r\n"},
      {"identify", "0104000c000000\r\n", kOk},
      {"get-error with no failed request", kGetError, "01040000000000\r\n"},
      {"set-application-data, 20 bytes",
       "0118000b000000"
       "00112233445566778899aabbccddeeff"
       "01000000\r\n",
       kOk},
      {"upper case, spaces and tabs", " 01 04 00\t0C 00 00 00 \r\n", kOk},
      {"no carriage return", "01040002000000\n", kOk},
      {"no-break space between digits", "0104\u00a000020000 00\r\n", kOk},
      {"bytes after the declared length are ignored", "0104000200000000ff\r\n", kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device(settings());
    EXPECT_EQ(device.receive(c.line, 1000).output, c.expected);
  }
}

TEST(DeviceTest, RefusesMalformedLinesWithTheMatchingStatus) {
  struct Case {
    const char* name;
    std::string line;
    std::string expected;
  };
  // Cases follow the order of the checks: the hex text, then the frame type and declared length
  // (ParsingError), then a payload too short for a command number (InvalidSize), the number's
  // range, and each command's payload size. For example, 01040002000001 decodes to command
  // 0x01000002, and 0x17 is 4 + 19 bytes.
  const std::vector<Case> cases = {
      {"odd number of digits", "0104000200000\r\n", kParsingError},
      {"letter that is no digit", "01040002000g00\r\n", kParsingError},
      {"non-ASCII character", "010400020000\u00e900\r\n", kParsingError},
      {"not UTF-8",
       "0104\xff"
       "0002000000\r\n",
       kParsingError},
      {"event frame type", "02040002000000\r\n", kParsingError},
      {"unknown frame type", "03040002000000\r\n", kParsingError},
      {"frame shorter than its header", "0104\r\n", kParsingError},
      {"single byte", "01\r\n", kParsingError},
      {"frame shorter than its declared length", "01050002000000\r\n", kParsingError},
      {"payload too short for a command number",
       "010200"
       "0200\r\n",
       kInvalidSize},
      {"empty payload", "010000\r\n", kInvalidSize},
      {"command number 0", "01040000000000\r\n", kInvalidCommandId},
      {"command number 13", "0104000d000000\r\n", kInvalidCommandId},
      {"command number with a high byte set", "01040002000001\r\n", kInvalidCommandId},
      {"ping with a payload", "0105000200000000\r\n", kInvalidSize},
      {"read-status with a payload", "0105000100000001\r\n", kInvalidSize},
      {"set-application-data, 19 bytes",
       "0117000b000000"
       "00112233445566778899aabbccddee"
       "01000000\r\n",
       kInvalidSize},
      {"set-application-data, 21 bytes",
       "0119000b000000"
       "00112233445566778899aabbccddeeff"
       "0100000000\r\n",
       kInvalidSize},
      {"set-application-data, empty", "0104000b000000\r\n", kInvalidSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device(settings());
    EXPECT_EQ(device.receive(c.line, 0).output, c.expected);
    // A refused line must store no application data.
    EXPECT_FALSE(device.application_data());
  }
}

// Both "\r\n" and the two lines in " \t\r\n\n" decode to empty frames and get no answer, not even
// an error. The Ping afterwards shows the device still answers.
TEST(DeviceTest, IgnoresBlankLines) {
  Device device(settings());
  EXPECT_EQ(device.receive("\r\n", 0).output, "");
  EXPECT_EQ(device.receive(" \t\r\n\n", 0).output, "");
  EXPECT_EQ(device.receive(kPing, 0).output, kOk);
}

TEST(DeviceTest, GathersLinesFromAnyPieces) {
  Device device(settings());
  const std::string ping = kPing;
  // Every byte except the final line feed is sent, one call each. The carriage return alone does
  // not end a line.
  for (std::size_t i = 0; i + 1 < ping.size(); ++i) {
    EXPECT_EQ(device.receive(ping.substr(i, 1), 0).output, "") << "after byte " << i;
  }
  EXPECT_EQ(device.receive("\n", 0).output, kOk);
  // Two lines in one piece, the second cut short, then its end.
  EXPECT_EQ(device.receive(std::string(kPing) + "0104000200", 0).output, kOk);
  // The held tail "0104000200" joined with "00000" gives 15 digits, an odd count, so the completed
  // line is a ParsingError.
  EXPECT_EQ(device.receive("00000\r\n", 0).output, kParsingError);
}

TEST(DeviceTest, DropsAnOverlongLineAndRecovers) {
  Device device(settings());
  // The first flood fits the limit exactly, and the second passes it, so the line is marked
  // overlong and cleared without any answer.
  const std::string flood(kMaxLineBytes, '0');
  EXPECT_EQ(device.receive(flood, 0).output, "");
  EXPECT_EQ(device.receive(flood, 0).output, "");
  // A well-formed ending does not rescue the overlong line: it is answered ParsingError at its
  // line feed. The line after it is read normally.
  EXPECT_EQ(device.receive("0104000200000000\r\n", 0).output, kParsingError);
  EXPECT_EQ(device.receive(kPing, 0).output, kOk);
}

TEST(DeviceTest, StoresApplicationData) {
  Device device(settings());
  // Length 0x18 is 4 + 20 bytes: 16 bytes followed by schema version 7 as 07000000.
  ASSERT_EQ(device
                .receive("0118000b000000"
                         "00112233445566778899aabbccddeeff"
                         "07000000\r\n",
                         0)
                .output,
            kOk);
  ASSERT_TRUE(device.application_data());
  EXPECT_EQ(*device.application_data(),
            (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                   0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x07, 0x00, 0x00, 0x00}));
}

TEST(DeviceTest, ReportsUptimeAsA32BitMillisecondCount) {
  Device device(settings());
  // The data is firmware 05000000 followed by an uptime of 05000000, since 2^32 + 5 wraps to 5.
  EXPECT_EQ(device.receive("0104000a000000\r\n", (std::uint64_t{1} << 32) + 5).output,
            "010a0000000500000005000000\r\n");
}

// Request exchanges, one command line after another on one device.
struct Step {
  std::string line;
  std::string expected;
};

// Each step is one receive call at uptime 0 on the same device. The trace names the step from 1
// and its line.
void run_steps(Device& device, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + steps[i].line);
    EXPECT_EQ(device.receive(steps[i].line, 0).output, steps[i].expected);
  }
}

TEST(DeviceTest, CarriesRequestExchanges) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> request_error;
    std::vector<Step> steps;
  };
  const std::string ok_then_event = std::string(kOk) + kEvent;
  // Status words: 1 is connected, 3 adds a response, 2 is a response kept after closing, 5 is
  // connected with a failure, 4 is a failure kept after closing, and 7 is all three. 0x0201 is
  // known, so no response is held. 0x0300 is unknown, so its response is held and exactly one
  // extra close succeeds. GetError sends the code little-endian.
  const std::vector<Case> cases = {
      {"the handler echoes the payload",
       std::nullopt,
       {
           {kRequestConnection, ok_then_event},
           {kReadStatus, status_answer("1")},
           {kSendRequest6869, ok_then_event},
           {kReadStatus, status_answer("3")},
           {kGetResponse, "01040000006869\r\n"},
           {kCloseConnection, kOk},
           {kReadStatus, status_answer("2")},
           {kGetError, "01040000000000\r\n"},
       }},
      {"an empty request gets an empty response",
       std::nullopt,
       {
           {kRequestConnection, ok_then_event},
           {"01040007000000\r\n", ok_then_event},
           {kGetResponse, kOk},
       }},
      {"a failed request reports its code after the connection is closed",
       0x0201,
       {
           {kRequestConnection, ok_then_event},
           {kSendRequest6869, ok_then_event},
           {kReadStatus, status_answer("5")},
           {kCloseConnection, kOk},
           {kGetError, "01040000000102\r\n"},
           {kGetResponse, kInvalidState},
           {kReadStatus, status_answer("4")},
       }},
      {"a code the tool does not know still lets it fetch the response and close again",
       0x0300,
       {
           {kRequestConnection, ok_then_event},
           {kSendRequest6869, ok_then_event},
           {kReadStatus, status_answer("7")},
           {kCloseConnection, kOk},
           {kGetError, "01040000000003\r\n"},
           {kGetResponse, "01040000006869\r\n"},
           {kCloseConnection, kOk},
           {kCloseConnection, kInvalidState},
       }},
      {"a new connection clears the last outcome",
       0x0100,
       {
           {kRequestConnection, ok_then_event},
           {kSendRequest6869, ok_then_event},
           {kRequestConnection, ok_then_event},
           {kReadStatus, status_answer("1")},
           {kGetError, "01040000000000\r\n"},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceSettings device_settings = settings();
    device_settings.request_error = c.request_error;
    Device device(device_settings);
    run_steps(device, c.steps);
  }
}

TEST(DeviceTest, RefusesCommandsOutOfOrder) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::string ok_then_event = std::string(kOk) + kEvent;
  // Each refusal is InvalidState with no data and no event. In the two-requests case, the first
  // response survives the refused second request.
  const std::vector<Case> cases = {
      {"send-request without a connection", {{kSendRequest6869, kInvalidState}}},
      {"get-response before any request", {{kGetResponse, kInvalidState}}},
      {"get-response before the request",
       {{kRequestConnection, ok_then_event}, {kGetResponse, kInvalidState}}},
      {"close-connection without a connection", {{kCloseConnection, kInvalidState}}},
      {"close-connection twice",
       {{kRequestConnection, ok_then_event},
        {kCloseConnection, kOk},
        {kCloseConnection, kInvalidState}}},
      {"two requests on one connection",
       {{kRequestConnection, ok_then_event},
        {kSendRequest6869, ok_then_event},
        {kSendRequest6869, kInvalidState},
        {kGetResponse, "01040000006869\r\n"}}},
      {"send-request after the connection is closed",
       {{kRequestConnection, ok_then_event},
        {kCloseConnection, kOk},
        {kSendRequest6869, kInvalidState}}},
      {"request-connection with a payload", {{"0105000500000000\r\n", kInvalidSize}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device device(settings());
    run_steps(device, c.steps);
    // No request error is configured, so no sequence may set the error bit.
    EXPECT_EQ(device.status_word() & kStatusError, 0U);
  }
}

TEST(DeviceTest, PlaysFaults) {
  struct Case {
    const char* name;
    std::map<CommandId, std::uint16_t> forced_status;
    unsigned events_before_answer;
    std::vector<Step> steps;
  };
  // A forced 4 wins even over GetInfo's invalid payload, and 256 goes out as 00 01. A forced 0
  // drops GetIdentity's data, and a forced RequestConnection connects nothing (status word 0). The
  // two leading events precede even the ParsingError for "zz", and RequestConnection's own event
  // still follows its answer.
  const std::vector<Case> cases = {
      {"a forced status code, whatever the payload",
       {{CommandId::GetInfo, 4}},
       0,
       {{"0104000a000000\r\n", kInvalidState}, {"0105000a00000000\r\n", kInvalidState}}},
      {"a status code the tool does not know",
       {{CommandId::Ping, 256}},
       0,
       {{kPing, "0102000001\r\n"}}},
      {"status 0 without the data",
       {{CommandId::GetIdentity, 0}},
       0,
       {{"01040003000000\r\n", kOk}}},
      {"a refused connection sends no event and connects nothing",
       {{CommandId::RequestConnection, 4}},
       0,
       {{kRequestConnection, kInvalidState}, {kReadStatus, status_answer("0")}}},
      {"other commands are carried out", {{CommandId::GetInfo, 4}}, 0, {{kPing, kOk}}},
      {"events before every answer, malformed lines included",
       {},
       2,
       {{kPing, std::string(kEvent) + kEvent + kOk},
        {"zz\r\n", std::string(kEvent) + kEvent + kParsingError},
        {kRequestConnection, std::string(kEvent) + kEvent + kOk + kEvent}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceSettings device_settings = settings();
    device_settings.forced_status = c.forced_status;
    device_settings.events_before_answer = c.events_before_answer;
    Device device(device_settings);
    run_steps(device, c.steps);
  }
}

TEST(DeviceTest, HangsUpOnTheCommandAfterTheLastOneAnswered) {
  struct Case {
    const char* name;
    std::uint64_t answered;
  };
  // With hang_up_after set to 0, the device hangs up on the very first command. With 2, it answers
  // two lines first.
  for (const Case& c : {Case{"at once", 0}, Case{"after two", 2}}) {
    SCOPED_TRACE(c.name);
    DeviceSettings device_settings = settings();
    device_settings.hang_up_after = c.answered;
    Device device(device_settings);
    // Even iterations send a blank line and then the malformed "01". The blank line is skipped,
    // while the ParsingError counts as one answered line.
    for (std::uint64_t i = 0; i < c.answered; ++i) {
      // Malformed lines count; blank lines do not.
      const Reply reply = device.receive(i % 2 == 0 ? "\r\n01\r\n" : kPing, 0);
      EXPECT_FALSE(reply.hang_up);
      EXPECT_TRUE(reply.answered());
    }
    // The line after the limit gets no answer and sets hang_up, and every later line is ignored.
    const Reply last = device.receive(kPing, 0);
    EXPECT_TRUE(last.hang_up);
    EXPECT_EQ(last.output, "");
    EXPECT_EQ(device.receive(kPing, 0).output, "");
  }
}

// default_device() must play no faults and must carry a device URL of at least 32 bytes.
TEST(DeviceTest, DefaultDeviceSatisfiesTheTool) {
  const DeviceSettings device = default_device();
  EXPECT_GE(device.device_url.size(), 32U);
  EXPECT_TRUE(device.forced_status.empty());
  EXPECT_FALSE(device.request_error);
  EXPECT_FALSE(device.hang_up_after);
}

}  // namespace
}  // namespace vantor::vmodem
