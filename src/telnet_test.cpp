/*
 * Drives ClientSession purely through bytes, checking four things: the opening it sends, which of
 * the server's bytes come out as data, which option replies it owes, and when it reports the speed
 * as not set. It also checks the escape helpers. Most tables run through feed() twice, once whole
 * and once one byte per receive() call, so parser state lost between calls shows up as a mismatch.
 * Expected bytes are written as spaced hexadecimal and compared as hexadecimal text, so a failure
 * prints readable bytes.
 */
#include "telnet.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hex.hpp"

namespace vantor::telnet {
namespace {

// Bytes from a hexadecimal text with spaces between groups, for readable tables.
Bytes bytes(std::string text) {
  std::erase(text, ' ');
  auto decoded = hex::decode(text);
  // A malformed table string fails the current test here, and the empty result lets the rest of
  // that case still run and report.
  EXPECT_TRUE(decoded.has_value()) << text;
  return decoded ? *decoded : Bytes();
}

std::string shown(const Bytes& b) { return hex::encode_lower(b); }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr std::uint32_t kBaud = 115200;

// What the server sent, fed whole and byte by byte: the data handed on, the
// replies owed and whether the speed was refused must not depend on how the
// bytes were split.
struct Outcome {
  Bytes data;
  Bytes replies;
  bool speed_refused = false;
};

// With opened false, opening() is skipped, so the session has asked for nothing and every option
// state starts at No.
Outcome feed(const Bytes& from_server, bool bytewise, bool opened = true) {
  ClientSession session(kBaud);
  if (opened) (void)session.opening();
  Outcome outcome;
  if (bytewise) {
    // Each byte gets its own one-element span, so every parse state (after IAC, after a verb,
    // inside a subnegotiation, after an IAC inside one) is crossed at a call boundary.
    for (std::uint8_t byte : from_server) session.receive(std::span(&byte, 1), outcome.data);
  } else {
    session.receive(from_server, outcome.data);
  }
  outcome.replies = session.take_replies();
  outcome.speed_refused = session.take_speed_refused();
  EXPECT_FALSE(session.take_speed_refused()) << "a refusal is reported once";
  return outcome;
}

TEST(TelnetSession, OpensWithItsOptionsAndTheLineSettings) {
  ClientSession session(kBaud);
  EXPECT_EQ(shown(session.opening()),
            shown(bytes("fffb00 fffb03 fffb2c"    // WILL binary, suppress-go-ahead, com-port
                        "fffd00 fffd03"           // DO binary, suppress-go-ahead
                        "fffa2c01 0001c200 fff0"  // baud rate 115200
                        "fffa2c02 08 fff0"        // 8 data bits
                        "fffa2c03 01 fff0"        // no parity
                        "fffa2c04 01 fff0"        // 1 stop bit
                        "fffa2c05 03 fff0"        // hardware flow control
                        "fffa2c05 08 fff0")));    // DTR on
  EXPECT_EQ(session.take_replies(), Bytes());
}

TEST(TelnetSession, DoublesAnIacInsideASetting) {
  // 0x00ff00ff sent big-endian is 00 ff 00 ff, and each ff is an IAC, so the SetBaudRate
  // subnegotiation must carry 00 ff ff 00 ff ff.
  ClientSession session(0x00ff00ff);
  const Bytes opening = session.opening();
  const Bytes baud = bytes("fffa2c01 00ffff00ffff fff0");
  EXPECT_NE(std::search(opening.begin(), opening.end(), baud.begin(), baud.end()), opening.end())
      << shown(opening);
}

TEST(TelnetSession, HandsOnOnlyTheDataAmongTheServersBytes) {
  struct Case {
    const char* name;
    Bytes from_server;
    Bytes data;
  };
  // A doubled IAC yields one data byte, so ffffffff gives ffff. The 5000-byte subnegotiation is
  // far over kMaxSubnegotiation and is dropped, but its fff0 still ends it. A NUL after CR is
  // dropped only until the server's WILL binary (fffb00) has been read.
  const Case cases[] = {
      {"plain line", bytes("30313032 0d0a"), bytes("30313032 0d0a")},
      {"doubled IAC is one data byte", bytes("3031 ffff 3032 ffffffff"),
       bytes("3031 ff 3032 ffff")},
      {"commands inside a line", bytes("30 fff1 31 fff9 32 fff2 33 fff0 0d0a"),
       bytes("30313233 0d0a")},
      {"modem-state and line-state notifications",
       bytes("3031 fffa2c6b b0fff0 3032 fffa2c6a 60 fff0 0d0a"), bytes("30313032 0d0a")},
      {"settings acknowledged", bytes("fffa2c65 0001c200 fff0 fffa2c66 08fff0 fffa2c69 03fff0 31"),
       bytes("31")},
      {"doubled IAC inside a subnegotiation", bytes("fffa2c6b ffff fff0 31"), bytes("31")},
      {"option negotiation", bytes("fffb03 fffd03 fffb01 fffe01 fffd00 fffb00 fffd2c 0d0a"),
       bytes("0d0a")},
      {"a command ends an unfinished subnegotiation", bytes("fffa2c6b 00 fff1 3031"),
       bytes("3031")},
      {"overlong subnegotiation",
       concat(concat(bytes("fffa2c6b"), Bytes(5000, 0x41)), bytes("fff0 3031")), bytes("3031")},
      {"NUL after CR is padding until binary is agreed", bytes("300d00 31"), bytes("300d 31")},
      {"NUL after CR is data once binary is agreed", bytes("fffb00 300d00 31"), bytes("300d0031")},
      {"NUL not after CR is data", bytes("3000 0d0a00"), bytes("3000 0d0a00")},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? ", byte by byte" : ", whole"));
      EXPECT_EQ(shown(feed(c.from_server, bytewise).data), shown(c.data));
    }
  }
}

TEST(TelnetSession, AnswersOptionRequestsOnceAndNeverLoops) {
  struct Case {
    const char* name;
    Bytes from_server;
    Bytes replies;
    bool opened = true;
  };
  // After opening(), the options asked for wait on an answer, so the server's DO or WILL for them
  // needs no reply. In the turned-off row, WONT binary after agreement is answered with DONT
  // (fffe00) and DONT suppress-go-ahead with WONT (fffc03); the second WONT binary needs nothing.
  // Option 05 was never asked for, so each WILL for it is refused.
  const Case cases[] = {
      {"agreement to what was asked needs no answer", bytes("fffd00 fffd03 fffd2c fffb00 fffb03"),
       Bytes()},
      {"a terminal server's greeting", bytes("fffb03 fffd03 fffb01 fffe01 fffd00 fffb00 fffd2c"),
       bytes("fffe01")},
      {"echo and terminal type are refused", bytes("fffb01 fffd01 fffd18"),
       bytes("fffe01 fffc01 fffc18")},
      {"a repeated offer is refused each time", bytes("fffb05 fffb05"), bytes("fffe05 fffe05")},
      {"a repeated agreement is not answered", bytes("fffb00 fffb00 fffd00 fffd00"), Bytes()},
      {"an option turned off after agreement is acknowledged",
       bytes("fffb00 fffc00 fffd03 fffe03 fffc00"), bytes("fffe00 fffc03")},
      {"refusals of what was asked need no answer", bytes("fffc00 fffe00 fffc03 fffe03"), Bytes()},
      {"a request before the opening is agreed to", bytes("fffd00 fffb03"), bytes("fffb00 fffd03"),
       false},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? ", byte by byte" : ", whole"));
      const Outcome outcome = feed(c.from_server, bytewise, c.opened);
      EXPECT_EQ(shown(outcome.replies), shown(c.replies));
      EXPECT_EQ(outcome.data, Bytes());
    }
  }
}

TEST(TelnetSession, ComPortAskedForLaterGetsTheSettingsAgain) {
  ClientSession session(kBaud);
  Bytes data;
  // Without opening() nothing was sent, so the server's DO com-port is answered with WILL and the
  // line settings follow in the same replies.
  session.receive(bytes("fffd2c"), data);
  const Bytes replies = session.take_replies();
  ASSERT_GE(replies.size(), 3U);
  EXPECT_EQ(shown(Bytes(replies.begin(), replies.begin() + 3)), "fffb2c");
  const Bytes baud = bytes("fffa2c01 0001c200 fff0");
  EXPECT_NE(std::search(replies.begin(), replies.end(), baud.begin(), baud.end()), replies.end());
  // Turned off and on again, the option is agreed to without the settings.
  session.receive(bytes("fffe2c fffd2c"), data);
  EXPECT_EQ(shown(session.take_replies()), "fffc2cfffb2c");
}

TEST(TelnetSession, TellsOnceWhenTheSpeedWasNotSet) {
  struct Case {
    const char* name;
    Bytes from_server;
    bool refused;
  };
  // Answers use 0x65, SetBaudRate (1) plus kServerCommandOffset (100). Only a four-byte rate other
  // than kBaud counts as a refusal: a three-byte answer does not, nor do answers to other
  // settings. A rate padded with 100 zero bytes, past kMaxSubnegotiation, is dropped unread.
  const Case cases[] = {
      {"the speed asked for", bytes("fffd2c fffa2c65 0001c200 fff0"), false},
      {"no answer at all", Bytes(), false},
      {"acknowledgements of other settings only", bytes("fffa2c66 07 fff0 fffa2c69 01 fff0"),
       false},
      {"another speed", bytes("fffa2c65 00002580 fff0"), true},
      {"another speed, answered twice", bytes("fffa2c65 00002580 fff0 fffa2c65 00002580 fff0"),
       true},
      {"com-port refused", bytes("fffe2c"), true},
      {"com-port turned off after agreement", bytes("fffd2c fffe2c"), true},
      {"a malformed speed answer", bytes("fffa2c65 00c200 fff0"), false},
      {"a speed inside an overlong subnegotiation",
       concat(bytes("fffa2c65 00002580"), concat(Bytes(100, 0), bytes("fff0"))), false},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? ", byte by byte" : ", whole"));
      EXPECT_EQ(feed(c.from_server, bytewise).speed_refused, c.refused);
    }
  }
}

TEST(TelnetEscape, DoublesEveryIac) {
  Bytes out = bytes("01");
  escape(bytes("ff 00 ffff 0d0a"), out);
  EXPECT_EQ(shown(out), "01ffff00ffffffff0d0a");
}

TEST(TelnetEscape, TellsWhatAPartlySentEscapedFormCarried) {
  struct Case {
    const char* data;
    std::size_t sent;  // bytes of the escaped form that went out
    EscapedPrefix expected;
  };
  // 01ffff escapes to 01 ff ff ff ff. Cut after 2 bytes, that holds 01 and the first half of a
  // pair, so 2 data bytes count and one ff is owed. After 3 the pair is whole. After 4 all three
  // count, with one ff owed.
  const Case cases[] = {
      {"0102", 0, {0, false}},   {"0102", 1, {1, false}},  {"0102", 2, {2, false}},
      {"ff02", 1, {1, true}},  // IAC sent, its double owed
      {"ff02", 2, {1, false}},   {"ff02", 3, {2, false}},  {"01ffff", 2, {2, true}},
      {"01ffff", 3, {2, false}}, {"01ffff", 4, {3, true}}, {"01ffff", 5, {3, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " cut after " + std::to_string(c.sent));
    EXPECT_EQ(escaped_prefix(bytes(c.data), c.sent), c.expected);
  }
}

}  // namespace
}  // namespace vantor::telnet
