/*
 * Tests the serial transport from its pure parts up to a real pseudo-terminal. Table-driven cases
 * check line decoding, frame checks, frame text and the debug form of errors. LineReader and
 * SerialTransport then run over ScriptedChannel, which replays scripted chunks and errors and
 * records writes, flushes and discards in a State object the test keeps. RecordingTimeout records
 * every timeout the transport sets. The SerialTransportOnPty fixture opens the slave side of a
 * PtyDevice to check the real port, including exclusive access, which a forked second opener
 * checks after switching to user nobody when run as root.
 */
#include "transport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pty_device.hpp"
#include "serial_port.hpp"

namespace vantor::transport {
namespace {

using testing::PtyDevice;

// Copies each char as one byte, so a literal holding non-ASCII characters yields their UTF-8
// encoding, as a port would deliver it.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Tests compare against this error by kind and description, or by its debug form.
Error timeout() { return Error::make(ErrorKind::Tag::TimeoutError, "Operation timed out"); }

// Error kinds compare with their io field included, so a decoding error is expected to carry Other
// there.
ErrorKind decoding() { return ErrorKind{ErrorKind::Tag::DecodingError, IoErrorKind::Other}; }

// ---------------------------------------------------------------------------
// Pure parts: line decoding, frame checks, frame text, debug forms.

TEST(DecodeLine, RemovesWhiteSpaceAndDecodesHexPairs) {
  // One table row: a label for the trace, the raw line and the bytes it must decode to.
  struct Case {
    const char* name;
    std::string line;
    Bytes expected;
  };
  // White space of any kind, including multi-byte Unicode spaces and line separators, is removed
  // before digits are paired, so a space may split a pair ("0101 00AB"). Digit case does not
  // matter. A line holding only its end decodes to no bytes.
  const Case cases[] = {
      {"spaced, mixed case", "01 01 00 Ab\r\n", {0x01, 0x01, 0x00, 0xab}},
      {"split inside a byte pair", "0101 00AB\r\n", {0x01, 0x01, 0x00, 0xab}},
      {"a lone carriage return inside", "0100\r00\n", {0x01, 0x00, 0x00}},
      {"only the line end", "\r\n", {}},
      {"no line end at all", "02", {0x02}},
      {"tab, vertical tab, form feed", "0\t2\v0\f0", {0x02, 0x00}},
      {"no-break space", "02\u00a000\r\n", {0x02, 0x00}},
      {"ideographic space and line separator", "02\u300000\u2028\r\n", {0x02, 0x00}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags any failure below with the case label, so a failing row can be found in
    // the table.
    SCOPED_TRACE(c.name);
    auto decoded = decode_line(bytes_of(c.line));
    // ASSERT ends the case on failure, so *decoded is never read from an error result; the
    // description is printed instead.
    ASSERT_TRUE(decoded) << decoded.error().description;
    EXPECT_EQ(*decoded, c.expected);
  }
}

TEST(DecodeLine, RejectsWhatIsNotHexText) {
  struct Case {
    const char* name;
    std::string line;
    ErrorKind kind;
    std::string description;
  };
  // Bad UTF-8 is reported as an io error, not as a decoding error.
  const ErrorKind invalid_data = ErrorKind::io_error(IoErrorKind::InvalidData);
  // Positions count bytes after white space is removed: in "01 zz" the 'z' is byte 3 of the line
  // but is reported at position 2. A quote in the character is escaped. Both bad-UTF-8 rows hold
  // hex-invalid bytes too, yet report InvalidData, so the UTF-8 check wins over hex checks.
  const Case cases[] = {
      {"odd count", "010\r\n", decoding(), "Odd number of digits"},
      {"letter after white space", "01 zz\r\n", decoding(), "Invalid character 'z' at position 2"},
      {"second digit of a pair", "0g\r\n", decoding(), "Invalid character 'g' at position 1"},
      {"single quote", "'0\r\n", decoding(), "Invalid character '\\'' at position 0"},
      // Counts and positions are in bytes: "0é0" is four bytes, not three characters.
      {"first byte of a multi-byte character", "0\u00e90\r\n", decoding(),
       "Invalid character '\u00c3' at position 1"},
      {"bare 0xff", "01\xff\r\n", invalid_data, "stream did not contain valid UTF-8"},
      {"truncated sequence", "01\xc3", invalid_data, "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_line(bytes_of(c.line));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, c.kind) << decoded.error().debug();
    EXPECT_EQ(decoded.error().description, c.description);
  }
}

TEST(ResponsePayload, ChecksTheFrameInOrder) {
  // The type byte is 0x01 and the length bytes 0x00 0x01 read little-endian as 0x0100 = 256. The
  // resize fills those 256 payload bytes with 0x5a.
  Bytes long_response{0x01, 0x00, 0x01};  // length 256: the length is little-endian
  long_response.resize(3 + 256, 0x5a);
  // Still declares 256 but carries 255, so the length check must use the high length byte too.
  Bytes short_by_one = long_response;
  short_by_one.pop_back();

  struct Case {
    const char* name;
    Bytes frame;
    std::optional<Bytes> payload;  // nothing: an event frame to skip
    const char* error;             // DecodingError text, when the frame is refused
  };
  // Rows mark the order of checks. An empty frame is invalid. A 0x02 event is accepted and skipped
  // even as one byte, so the event test comes before the length test that refuses one- and
  // two-byte responses. Type 0x03 is an invalid response. The declared length must be covered by
  // the content, but bytes past it are ignored.
  const Case cases[] = {
      {"empty", {}, std::nullopt, "Invalid frame received"},
      {"one-byte event", {0x02}, std::nullopt, nullptr},
      {"event with payload", {0x02, 0x01, 0x00, 0xaa}, std::nullopt, nullptr},
      {"one byte", {0x01}, std::nullopt, "Invalid frame received"},
      {"two bytes", {0x01, 0x00}, std::nullopt, "Invalid frame received"},
      {"unknown type", {0x03, 0x00, 0x00}, std::nullopt, "Invalid response received"},
      {"short content",
       {0x01, 0x05, 0x00, 0x01},
       std::nullopt,
       "Frame length doesn't match content's length"},
      {"256 bytes declared, 255 sent", short_by_one, std::nullopt,
       "Frame length doesn't match content's length"},
      {"empty payload", {0x01, 0x00, 0x00}, Bytes{}, nullptr},
      {"trailing byte ignored", {0x01, 0x00, 0x00, 0xff}, Bytes{}, nullptr},
      {"one byte payload", {0x01, 0x01, 0x00, 0xab}, Bytes{0xab}, nullptr},
      {"256 byte payload", long_response, Bytes(256, 0x5a), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = response_payload(c.frame);
    // A refused frame must carry the decoding kind and the exact text; an accepted one is compared
    // as an optional, where nullopt marks an event.
    if (c.error != nullptr) {
      ASSERT_FALSE(payload);
      EXPECT_EQ(payload.error().kind, decoding());
      EXPECT_EQ(payload.error().description, c.error);
      continue;
    }
    ASSERT_TRUE(payload) << payload.error().description;
    EXPECT_EQ(*payload, c.payload);
  }
}

TEST(CheckEvent, AcceptsEventFramesOnly) {
  struct Case {
    const char* name;
    Bytes frame;
    const char* error;  // nullptr: accepted
  };
  // Only the type byte matters here: 0x02 is accepted even with no length bytes.
  const Case cases[] = {
      {"event with length", {0x02, 0x00, 0x00}, nullptr},
      {"type byte alone", {0x02}, nullptr},
      {"empty", {}, "Invalid frame received"},
      {"response", {0x01, 0x00, 0x00}, "Invalid response received"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_event(c.frame);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << checked.error().description;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, decoding());
    EXPECT_EQ(checked.error().description, c.error);
  }
}

// Text is type 01, two length bytes little-endian, then the payload. For 300 bytes the length is
// 0x012c, written "2c01". The largest payload's length is written "ffff", and the text is two
// digits per byte of the 3-byte header plus the payload.
TEST(FrameText, IsTypeLengthAndPayloadInLowercaseHex) {
  EXPECT_EQ(frame_text({}), "010000");
  EXPECT_EQ(frame_text({0xab}), "010100ab");
  EXPECT_EQ(frame_text(Bytes(300, 0xcd)).substr(0, 8), "012c01cd");
  const std::string largest = frame_text(Bytes(kMaxFramePayload, 0xef));
  EXPECT_EQ(largest.size(), 2 * (3 + kMaxFramePayload));
  EXPECT_EQ(largest.substr(0, 8), "01ffffef");
}

TEST(ErrorDebug, NamesTheKindAndQuotesTheDescription) {
  struct Case {
    Error error;
    const char* expected;
  };
  // In the debug form an io kind is wrapped as IoError(inner). The description is quoted with its
  // backslashes doubled, its double quotes escaped and its newline written as \n, while single
  // quotes stay as they are.
  const Case cases[] = {
      {Error::make(ErrorKind::Tag::NoDeviceError, "No such file or directory"),
       R"(Error { kind: NoDeviceError, description: "No such file or directory" })"},
      {Error{ErrorKind::io_error(IoErrorKind::BrokenPipe), "Broken pipe"},
       R"(Error { kind: IoError(BrokenPipe), description: "Broken pipe" })"},
      {Error{ErrorKind::io_error(IoErrorKind::PermissionDenied), "Permission denied"},
       R"(Error { kind: IoError(PermissionDenied), description: "Permission denied" })"},
      {Error::make(ErrorKind::Tag::Unknown, "Device or resource busy"),
       R"(Error { kind: Unknown, description: "Device or resource busy" })"},
      {Error::make(ErrorKind::Tag::TimeoutError, "Operation timed out"),
       R"(Error { kind: TimeoutError, description: "Operation timed out" })"},
      {Error::make(ErrorKind::Tag::DecodingError, "Invalid character '\\'' at position 0"),
       R"(Error { kind: DecodingError, description: "Invalid character '\\'' at position 0" })"},
      {Error{ErrorKind::io_error(IoErrorKind::WriteZero), "say \"hi\"\n"},
       R"(Error { kind: IoError(WriteZero), description: "say \"hi\"\n" })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.error.debug(), c.expected);
    // display() is the bare description with no escaping.
    EXPECT_EQ(c.error.display(), c.error.description);
  }
}

// ---------------------------------------------------------------------------
// The reader, the writer and the transport's algorithms over a scripted channel.

// A channel that hands out scripted chunks (running off the end is end of
// input) and records what is written and when it is flushed.
class ScriptedChannel final : public ByteChannel {
 public:
  // Shared by the test and the channel, so the test can still read what happened after the
  // transport takes ownership of the channel.
  struct State {
    // Each entry is a chunk or an error; a chunk larger than the reader's buffer is served over
    // several reads.
    std::deque<std::variant<std::string, Error>> reads;
    int read_calls = 0;
    std::string written;
    // Caps bytes taken per write, to model a port that accepts only part of what is offered.
    std::size_t most_per_write = std::numeric_limits<std::size_t>::max();
    std::deque<Error> write_failures;  // the next writes fail with these
    bool accepts_nothing = false;
    // The size of written at each flush, which shows what had been sent before each drain.
    std::vector<std::size_t> written_at_flush;
    std::optional<Error> flush_failure;
    // Counted against write_calls: with a value of 1, one write succeeds and the second times out.
    std::optional<std::size_t> fail_after_writes;  // later writes time out
    std::string waiting;  // arrived before the scripted reads; discard_input() drops it
    int input_discards = 0;
    // Only incremented while fail_after_writes is set, since the && stops before the ++ otherwise.
    std::size_t write_calls = 0;
    // The size of written at each output discard; nothing is removed from written.
    std::vector<std::size_t> written_at_output_discard;
  };

  explicit ScriptedChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Serves waiting bytes before scripted ones. An empty script returns 0, which the reader takes
  // as end of input, and a scripted error is returned once and then dropped.
  Result<std::size_t, Error> read(std::span<std::uint8_t> buffer) override {
    ++state_->read_calls;
    if (!state_->waiting.empty()) {
      const std::size_t count = std::min(state_->waiting.size(), buffer.size());
      std::copy_n(state_->waiting.begin(), count, buffer.begin());
      state_->waiting.erase(0, count);
      return count;
    }
    if (state_->reads.empty()) return std::size_t{0};
    auto& next = state_->reads.front();
    if (auto* error = std::get_if<Error>(&next)) {
      Error failure = *error;
      state_->reads.pop_front();
      return unexpected(failure);
    }
    auto& chunk = std::get<std::string>(next);
    const std::size_t count = std::min(chunk.size(), buffer.size());
    std::copy_n(chunk.begin(), count, buffer.begin());
    chunk.erase(0, count);
    // A partly consumed chunk stays at the front, so the next read continues inside it.
    if (chunk.empty()) state_->reads.pop_front();
    return count;
  }

  // Checks in order: queued failures, then the fail_after_writes count, then accepts_nothing,
  // which returns 0; otherwise up to most_per_write bytes are taken.
  Result<std::size_t, Error> write(std::span<const std::uint8_t> bytes) override {
    if (!state_->write_failures.empty()) {
      Error failure = state_->write_failures.front();
      state_->write_failures.pop_front();
      return unexpected(failure);
    }
    if (state_->fail_after_writes && state_->write_calls++ >= *state_->fail_after_writes) {
      return unexpected(timeout());
    }
    if (state_->accepts_nothing) return std::size_t{0};
    const std::size_t count = std::min(bytes.size(), state_->most_per_write);
    state_->written.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }

  Result<void, Error> flush() override {
    // Recorded before a failure is returned, so a failed drain still shows what had been written.
    state_->written_at_flush.push_back(state_->written.size());
    if (state_->flush_failure) return unexpected(*state_->flush_failure);
    return {};
  }

  // Only waiting is cleared: scripted reads stand for bytes that arrive later, so a discard cannot
  // drop them.
  Result<void, Error> discard_input() override {
    ++state_->input_discards;
    state_->waiting.clear();
    return {};
  }

  Result<void, Error> discard_output() override {
    state_->written_at_output_discard.push_back(state_->written.size());
    return {};
  }

 private:
  std::shared_ptr<State> state_;
};

// Appends every timeout set, so tests can check both the values and how many were set.
class RecordingTimeout final : public SetTimeout {
 public:
  explicit RecordingTimeout(std::shared_ptr<std::vector<Duration>> timeouts)
      : timeouts_(std::move(timeouts)) {}
  Result<void, Error> set_timeout(Duration timeout) override {
    timeouts_->push_back(timeout);
    return {};
  }

 private:
  std::shared_ptr<std::vector<Duration>> timeouts_;
};

// Turns bytes back into text for readable comparisons.
std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(LineReader, GathersLinesAcrossReadsAndKeepsWhatFollows) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;  // what successive calls return
    int reads;                       // port reads needed for them
  };
  // With the reader's buffer kBufferSize, this line of 3*kBufferSize + 19 bytes takes three full
  // reads and a fourth of 19 bytes, hence 4.
  const std::string long_line = std::string(3 * kBufferSize + 17, '0') + "\r\n";
  // At end of input the gathered "0102" is returned, and the next call returns an empty line. That
  // takes 3 reads: data, then one zero read for each call.
  const Case cases[] = {
      {"two lines in one read", {"0101\r\n0102\r\n"}, {"0101\r\n", "0102\r\n"}, 1},
      {"a line in pieces", {"01", "01\r", "\n"}, {"0101\r\n"}, 3},
      {"end of input ends the line", {"0102"}, {"0102", ""}, 3},
      {"longer than the buffer", {long_line}, {long_line}, 4},
      {"the rest of a read is the next line's start",
       {"01\r\n02", "03\r\n"},
       {"01\r\n", "0203\r\n"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<ScriptedChannel::State>();
    for (const auto& chunk : c.chunks) state->reads.emplace_back(chunk);
    LineReader reader(std::make_unique<ScriptedChannel>(state));
    for (const auto& expected : c.lines) {
      auto line = reader.read_until_newline();
      ASSERT_TRUE(line) << line.error().description;
      EXPECT_EQ(as_text(*line), expected);
    }
    // The read count shows that a buffered second line is served without another port read.
    EXPECT_EQ(state->read_calls, c.reads);
  }
}

// A device that never ends its line is cut off once the longest line a frame
// can need, with room for White_Space, has gone by; the reader never holds
// more than that, however much the device sends.
TEST(LineReader, ALineWithoutAnEndIsCutOffAtTheLimit) {
  // The limit counts the line end: kMaxLineLength - 2 digits plus "\r\n" is exactly the limit and
  // is accepted, while one more digit goes over it.
  const std::string too_long =
      "Line too long: no line end within " + std::to_string(kMaxLineLength) + " bytes";
  struct Case {
    const char* name;
    std::string stream;
    std::optional<std::size_t> line_length;  // nothing: refused as too long
  };
  const Case cases[] = {
      {"exactly the limit, line end included", std::string(kMaxLineLength - 2, '0') + "\r\n",
       kMaxLineLength},
      {"the line end one byte late", std::string(kMaxLineLength - 1, '0') + "\r\n", {}},
      {"megabytes without a line end", std::string(4 * kMaxLineLength, ' '), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<ScriptedChannel::State>();
    // The whole stream is one chunk, so read_calls counts buffer-sized pieces taken from it.
    state->reads.emplace_back(c.stream);
    LineReader reader(std::make_unique<ScriptedChannel>(state));
    auto line = reader.read_until_newline();
    if (c.line_length) {
      ASSERT_TRUE(line) << line.error().description;
      EXPECT_EQ(line->size(), *c.line_length);
      continue;
    }
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().kind.tag, ErrorKind::Tag::DecodingError);
    EXPECT_EQ(line.error().description, too_long);
    // Bounds the pieces read, so the reader stops once the limit is passed rather than consuming
    // all 4*kMaxLineLength bytes.
    EXPECT_LE(state->read_calls, static_cast<int>(kMaxLineLength / kBufferSize + 1))
        << "read on past the limit";
  }
}

TEST(LineReader, AFailureDropsTheHalfLineGatheredSoFar) {
  auto state = std::make_shared<ScriptedChannel::State>();
  // The timeout arrives after "01 02"; the next call must return "03\r\n" alone, not "01
  // 0203\r\n".
  state->reads = {std::string("01 02"), timeout(), std::string("03\r\n")};
  LineReader reader(std::make_unique<ScriptedChannel>(state));
  auto failed = reader.read_until_newline();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind.tag, ErrorKind::Tag::TimeoutError);
  auto next = reader.read_until_newline();
  ASSERT_TRUE(next);
  EXPECT_EQ(as_text(*next), "03\r\n");
}

// A transport over scripted channels, with everything it did kept for checks.
struct Scripted {
  std::shared_ptr<ScriptedChannel::State> in = std::make_shared<ScriptedChannel::State>();
  std::shared_ptr<ScriptedChannel::State> out = std::make_shared<ScriptedChannel::State>();
  std::shared_ptr<std::vector<Duration>> timeouts = std::make_shared<std::vector<Duration>>();
  std::unique_ptr<SerialTransport> transport;

  // Each string is one scripted chunk, which may hold several lines.
  explicit Scripted(std::vector<std::string> lines = {}) {
    for (auto& line : lines) in->reads.emplace_back(std::move(line));
    transport = std::make_unique<SerialTransport>(std::make_unique<ScriptedChannel>(in),
                                                  std::make_unique<ScriptedChannel>(out),
                                                  std::make_unique<RecordingTimeout>(timeouts));
  }
};

TEST(SerialTransportSend, WritesOneFrameLineThenDrains) {
  struct Case {
    const char* name;
    Bytes payload;
    std::size_t most_per_write;
  };
  // 1 << 20 is more than any frame line here, so those rows take one write. With 1000 per write,
  // the 10008-byte line for 5000 bytes needs 11 writes, which send must loop over.
  const Case cases[] = {
      {"empty payload", {}, 1 << 20},
      {"one byte", {0xab}, 1 << 20},
      {"text longer than the buffer", Bytes(5000, 0x11), 1 << 20},
      {"the port takes little at a time", Bytes(5000, 0x22), 1000},
      {"the largest payload", Bytes(kMaxFramePayload, 0x33), 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted scripted;
    scripted.out->most_per_write = c.most_per_write;
    auto sent = scripted.transport->send(c.payload);
    ASSERT_TRUE(sent) << sent.error().description;
    const std::string expected = frame_text(c.payload) + "\r\n";
    EXPECT_EQ(scripted.out->written, expected);
    // A single flush, made only after the whole line was written.
    EXPECT_EQ(scripted.out->written_at_flush, std::vector<std::size_t>{expected.size()});
  }
}

TEST(SerialTransportSend, RefusesAPayloadTooLargeForOneFrame) {
  Scripted scripted;
  auto sent = scripted.transport->send(Bytes(kMaxFramePayload + 1, 0));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, ErrorKind::io_error(IoErrorKind::InvalidInput));
  // The limit is 65535 bytes, as the length field holds two bytes.
  EXPECT_EQ(sent.error().description,
            "payload too large for one frame: 65536 bytes (at most 65535)");
  // Destroying the transport checks that release writes nothing of the refused payload either.
  scripted.transport.reset();
  EXPECT_EQ(scripted.out->written, "");
  EXPECT_TRUE(scripted.out->written_at_flush.empty());
}

TEST(SerialTransportSend, ReportsWriteAndDrainFailures) {
  struct Case {
    const char* name;
    std::optional<Error> write_failure;
    bool accepts_nothing;
    std::optional<Error> flush_failure;
    Error expected;
  };
  const Error flush_failed{ErrorKind::io_error(IoErrorKind::Other), "flush failed"};
  const Error broken{ErrorKind::io_error(IoErrorKind::BrokenPipe), "Broken pipe"};
  // Write and drain errors are passed through unchanged. A write that accepts 0 bytes becomes
  // WriteZero.
  const Case cases[] = {
      {"write times out", timeout(), false, std::nullopt, timeout()},
      {"device gone", broken, false, std::nullopt, broken},
      {"write accepts nothing", std::nullopt, true, std::nullopt,
       Error{ErrorKind::io_error(IoErrorKind::WriteZero), "failed to write the buffered data"}},
      {"drain fails", std::nullopt, false, flush_failed, flush_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted scripted;
    if (c.write_failure) scripted.out->write_failures.push_back(*c.write_failure);
    scripted.out->accepts_nothing = c.accepts_nothing;
    scripted.out->flush_failure = c.flush_failure;
    auto sent = scripted.transport->send({0xab});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, c.expected.kind) << sent.error().debug();
    EXPECT_EQ(sent.error().description, c.expected.description);
  }
}

// Once a send has failed, nothing more of its frame is written: not by a
// later send, not when the transport is released; what the port holds
// untransmitted is discarded at once.
TEST(SerialTransportSend, AFailedSendNeverCompletesItsFrame) {
  struct Case {
    const char* name;
    Bytes payload;
    std::size_t most_per_write;
    // For 20 bytes the line is 48 bytes; at 16 per write one write succeeds and the second fails,
    // leaving 16 written. For 6000 bytes, two writes of 4096 pass before the third fails.
    std::size_t fail_after_writes;       // writes that succeed before the failure
    std::optional<Error> flush_failure;  // else the write after them fails
  };
  const Case cases[] = {
      {"the first write times out", {0xab}, 1 << 20, 0, std::nullopt},
      {"the line fills part way", Bytes(20, 0x5a), 16, 1, std::nullopt},
      {"a long text fills part way", Bytes(6000, 0x5a), 4096, 2, std::nullopt},
      {"the drain never completes", {0xab}, 1 << 20, 1, timeout()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted scripted;
    scripted.out->most_per_write = c.most_per_write;
    scripted.out->flush_failure = c.flush_failure;
    scripted.out->fail_after_writes = c.fail_after_writes;
    auto sent = scripted.transport->send(c.payload);
    ASSERT_FALSE(sent);
    // Every row fails with the scripted timeout, from a write or from the drain.
    EXPECT_EQ(sent.error().debug(), timeout().debug());
    const std::string partial = scripted.out->written;
    // A drain that runs out leaves the whole line in the port, to be discarded.
    if (!c.flush_failure) {
      EXPECT_LT(partial.size(), frame_text(c.payload).size() + 2);
    }
    // discard_output must be called once, right after the failure, when written held exactly the
    // partial line.
    EXPECT_EQ(scripted.out->written_at_output_discard, std::vector<std::size_t>{partial.size()})
        << "what the port still held was not discarded";

    scripted.out->flush_failure.reset();
    scripted.out->fail_after_writes.reset();
    // Clearing the failures lets a plain send through, and "010000\r\n" is the empty-payload frame
    // line.
    ASSERT_TRUE(scripted.transport->send({}));
    EXPECT_EQ(scripted.out->written, partial + "010000\r\n") << "the next frame starts clean";
    scripted.transport.reset();
    EXPECT_EQ(scripted.out->written, partial + "010000\r\n") << "release wrote leftovers";
  }
}

// "010100ab\r\n" is 10 bytes. A successful send discards no output; only release does, once.
TEST(SerialTransportSend, ReleasingDiscardsUntransmittedOutput) {
  Scripted scripted;
  ASSERT_TRUE(scripted.transport->send({0xab}));
  EXPECT_TRUE(scripted.out->written_at_output_discard.empty());
  scripted.transport.reset();
  EXPECT_EQ(scripted.out->written_at_output_discard, std::vector<std::size_t>{10});
}

// Nothing that arrived before a command was sent can be its answer: neither a
// line left in the reader's buffer nor bytes waiting in the port.
TEST(SerialTransportSend, DropsWhatArrivedBeforeTheCommand) {
  // One chunk holding two lines: the first receive takes "0000" and leaves the second line in the
  // reader's buffer.
  Scripted scripted({"010200 0000\r\n010200 0400\r\n"});
  auto first = scripted.transport->receive();
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(*first, (Bytes{0x00, 0x00}));
  // Type 01 with length 0x0a: a 10-byte answer already waiting in the port when the command goes
  // out.
  scripted.in->waiting = "010a00 0000 05000000 e8030000\r\n";  // a late answer
  ASSERT_TRUE(scripted.transport->send({0x01, 0x00, 0x00, 0x00}));
  // One input discard for the send. The next receive returns six zero bytes rather than {0x00,
  // 0x04}, so the buffered line was dropped as well.
  EXPECT_EQ(scripted.in->input_discards, 1);
  scripted.in->reads.emplace_back("010600 0000 00000000\r\n");
  auto answer = scripted.transport->receive();
  ASSERT_TRUE(answer) << answer.error().debug();
  EXPECT_EQ(*answer, (Bytes{0, 0, 0, 0, 0, 0}));
}

TEST(SerialTransportSend, ARefusedFrameDiscardsNothing) {
  Scripted scripted;
  // A refused frame discards nothing, so this event is still read by the wait below.
  scripted.in->waiting = "02\r\n";
  ASSERT_FALSE(scripted.transport->send(Bytes(kMaxFramePayload + 1, 0)));
  EXPECT_EQ(scripted.in->input_discards, 0);
  EXPECT_TRUE(scripted.transport->wait_for_event(Duration::from_secs(1)));
}

TEST(SerialTransportReceive, SkipsEventsAndSetsTheResponseTimeoutOnce) {
  // Both the bare event and the event with a payload are skipped. Three lines are read, yet the
  // 500 ms response timeout is set only once.
  Scripted scripted({"02\r\n", "02 01 00 ff\r\n", "01 01 00 ab\r\n"});
  auto payload = scripted.transport->receive();
  ASSERT_TRUE(payload) << payload.error().description;
  EXPECT_EQ(*payload, Bytes{0xab});
  EXPECT_EQ(*scripted.timeouts, std::vector<Duration>{Duration::from_millis(500)});
}

TEST(SerialTransportReceive, AFailureLeavesTheTransportUsable) {
  struct Case {
    const char* name;
    std::variant<std::string, Error> first;
    Error expected;
  };
  // Each first read fails in its own way; the second line must then arrive whole, with no state
  // left from the failure.
  const Case cases[] = {
      {"empty line", std::string("\r\n"), Error{decoding(), "Invalid frame received"}},
      {"not hex", std::string("zz\r\n"), Error{decoding(), "Invalid character 'z' at position 0"}},
      {"event type only in wait", std::string("03 00 00\r\n"),
       Error{decoding(), "Invalid response received"}},
      {"timeout", timeout(), timeout()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted scripted;
    scripted.in->reads = {c.first, std::string("010100cd\r\n")};
    auto failed = scripted.transport->receive();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, c.expected.kind);
    EXPECT_EQ(failed.error().description, c.expected.description);
    auto next = scripted.transport->receive();
    ASSERT_TRUE(next) << next.error().description;
    EXPECT_EQ(*next, Bytes{0xcd});
  }
}

TEST(SerialTransportWaitForEvent, ReadsOneLineWithTheCallersTimeout) {
  struct Case {
    const char* name;
    std::string line;
    const char* error;  // nullptr: an event arrived
  };
  // Unlike receive, a wait does not skip frames: a response frame here is an error.
  const Case cases[] = {
      {"event frame", "02 00 00\r\n", nullptr},
      {"type byte alone", "02\r\n", nullptr},
      {"response frame", "010000\r\n", "Invalid response received"},
      {"empty line", "\r\n", "Invalid frame received"},
      {"odd digits", "020\r\n", "Odd number of digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The trailing "02\r\n" must remain in the script, showing that only one line was read whether
    // or not it was accepted.
    Scripted scripted({c.line, "02\r\n"});
    auto waited = scripted.transport->wait_for_event(Duration::from_secs(30));
    EXPECT_EQ(*scripted.timeouts, std::vector<Duration>{Duration::from_secs(30)});
    if (c.error == nullptr) {
      EXPECT_TRUE(waited) << waited.error().description;
    } else {
      ASSERT_FALSE(waited);
      EXPECT_EQ(waited.error().kind, decoding());
      EXPECT_EQ(waited.error().description, c.error);
    }
    EXPECT_EQ(scripted.in->reads.size(), 1U) << "read exactly one line";
  }
}

// ---------------------------------------------------------------------------
// The real port, on a pseudo-terminal.

class SerialTransportOnPty : public ::testing::Test {
 protected:
  // Stops each test if the pseudo-terminal could not be created.
  void SetUp() override { ASSERT_TRUE(device_.ok()) << device_.error(); }

  // Records a non-fatal failure and returns nullptr, so callers assert on the pointer.
  std::unique_ptr<SerialTransport> open_transport() {
    auto transport = SerialTransport::open(device_.slave_path());
    EXPECT_TRUE(transport) << transport.error().debug();
    return transport ? std::move(*transport) : nullptr;
  }

  // Makes the next waits of `transport` long enough for a loaded machine, as
  // an event wait of the command layer does.
  void lengthen_timeout(SerialTransport& transport) {
    device_.write_line("02");
    // The device's event answers the wait at once; only the 5-second timeout it sets matters.
    ASSERT_TRUE(transport.wait_for_event(Duration::from_secs(5)));
  }

  PtyDevice device_;
};

TEST_F(SerialTransportOnPty, ExchangesACommandAndItsResponse) {
  auto transport = open_transport();
  ASSERT_TRUE(transport);
  ASSERT_TRUE(transport->send({0x0a, 0x00, 0x00, 0x00}));
  // Type 01, length 04 00, then the payload 0a000000.
  EXPECT_EQ(device_.read_line(), "0104000a000000\r\n");
  // Type 01, length 0x0a = 10, matching the ten payload bytes below.
  device_.write_line("010a00000005000000e8030000");
  auto payload = transport->receive();
  ASSERT_TRUE(payload) << payload.error().debug();
  EXPECT_EQ(*payload, (Bytes{0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xe8, 0x03, 0x00, 0x00}));
}

TEST_F(SerialTransportOnPty, OpeningDiscardsNothingThatHadArrived) {
  device_.write_line("010100ab");
  // Makes sure the line reached the port before it is opened, so a discard at open would lose it.
  ASSERT_TRUE(device_.wait_written());
  auto transport = open_transport();
  ASSERT_TRUE(transport);
  auto payload = transport->receive();
  ASSERT_TRUE(payload) << payload.error().debug();
  EXPECT_EQ(*payload, Bytes{0xab});
}

TEST(SerialTransportOpen, AMissingPathIsNoDevice) {
  // A path that does not exist is reported as NoDeviceError, with the system's message.
  auto transport = SerialTransport::open("/nonexistent/ttyACM9");
  ASSERT_FALSE(transport);
  EXPECT_EQ(transport.error().debug(),
            R"(Error { kind: NoDeviceError, description: "No such file or directory" })");
}

TEST_F(SerialTransportOnPty, SendsTheLargestPayloadAndRefusesOneMore) {
  auto transport = open_transport();
  ASSERT_TRUE(transport);
  lengthen_timeout(*transport);

  // The refused send must write nothing, so the device's next line is exactly the largest frame.
  auto refused = transport->send(Bytes(kMaxFramePayload + 1, 0x00));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::io_error(IoErrorKind::InvalidInput));

  auto sent = transport->send(Bytes(kMaxFramePayload, 0x7e));
  ASSERT_TRUE(sent) << sent.error().debug();
  auto line = device_.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, frame_text(Bytes(kMaxFramePayload, 0x7e)) + "\r\n")
      << "nothing of the refused payload may come first";
}

TEST_F(SerialTransportOnPty, ReadsALineLongerThanTheBuffersInFull) {
  auto transport = open_transport();
  ASSERT_TRUE(transport);
  const Bytes payload(3 * kBufferSize, 0xc3);
  std::string line = frame_text(payload);
  // Puts a space after every 64 digits; the step is 65 to account for the space just inserted.
  // Decoding removes the spaces again.
  for (std::size_t pos = 64; pos < line.size(); pos += 65) line.insert(pos, " ");
  device_.write_line(line);
  auto received = transport->receive();
  ASSERT_TRUE(received) << received.error().debug();
  EXPECT_EQ(*received, payload);
}

TEST_F(SerialTransportOnPty, TwoLinesInOneBurstNeedOnlyOnePortRead) {
  auto transport = open_transport();
  ASSERT_TRUE(transport);
  device_.write("010100ab\r\n010100cd\r\n");
  auto first = transport->receive();
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(*first, Bytes{0xab});
  // Once unplugged, every port read fails: the second line must come from the buffer.
  device_.hang_up();
  // The first receive's single port read took both lines, so the second comes from the reader's
  // buffer.
  auto second = transport->receive();
  ASSERT_TRUE(second) << second.error().debug();
  EXPECT_EQ(*second, Bytes{0xcd});
}

TEST_F(SerialTransportOnPty, HalfALineThenSilenceTimesOutAndIsDropped) {
  auto transport = open_transport();
  ASSERT_TRUE(transport);
  device_.write("0101");
  ASSERT_TRUE(device_.wait_written());
  // Half a line then silence: the 50 ms wait times out.
  auto waited = transport->wait_for_event(Duration::from_millis(50));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().debug(),
            R"(Error { kind: TimeoutError, description: "Operation timed out" })");
  // The half line was dropped, so this line decodes alone; joined to "0101" it would read as a
  // response and fail the wait.
  device_.write_line("020000");
  auto next = transport->wait_for_event(Duration::from_secs(5));
  EXPECT_TRUE(next) << next.error().debug();
}

TEST_F(SerialTransportOnPty, AnUnpluggedDeviceIsABrokenPipe) {
  auto transport = open_transport();
  ASSERT_TRUE(transport);
  device_.hang_up();
  // Both directions report the same error once the device hangs up.
  const std::string broken = R"(Error { kind: IoError(BrokenPipe), description: "Broken pipe" })";
  auto received = transport->receive();
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().debug(), broken);
  auto sent = transport->send({0x01});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().debug(), broken);
}

// What a second program sees when it opens `path`: "opened", or the debug
// form of its error. It runs as the unprivileged user nobody, since root is
// exempt from exclusive access. Nothing when that user cannot be taken on.
std::optional<std::string> open_as_other_user(const std::string& path) {
  // Used as both uid and gid.
  constexpr uid_t kNobody = 65534;
  // Lets the unprivileged user open the slave side.
  if (::chmod(path.c_str(), 0666) != 0) return std::nullopt;
  std::array<int, 2> report{};
  // The child reports its result through this pipe.
  if (::pipe2(report.data(), O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    std::string seen = "cannot become nobody";
    // A non-root run opens as itself. A root run sets the gid before the uid, since after dropping
    // the uid it could no longer change the gid.
    if (::geteuid() != 0 || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)) {
      auto transport = SerialTransport::open(path);
      seen = transport ? "opened" : transport.error().debug();
    }
    (void)!::write(report[1], seen.data(), seen.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string seen;
  pollfd entry{report[0], POLLIN, 0};
  std::array<char, 256> chunk{};
  // Reads until the child closes the pipe on exit, a read fails, or nothing arrives within
  // PtyDevice::kWait.
  while (::poll(&entry, 1, static_cast<int>(PtyDevice::kWait.count())) > 0) {
    const ssize_t count = ::read(report[0], chunk.data(), chunk.size());
    if (count <= 0) break;
    seen.append(chunk.data(), static_cast<std::size_t>(count));
  }
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The sentinel means the switch to nobody failed, so the caller skips the test.
  if (seen == "cannot become nobody") return std::nullopt;
  return seen;
}

TEST_F(SerialTransportOnPty, HoldsThePortExclusivelyUntilReleased) {
  auto transport = open_transport();
  ASSERT_TRUE(transport);
  auto busy = open_as_other_user(device_.slave_path());
  if (!busy) GTEST_SKIP() << "cannot run a second opener as the unprivileged user nobody";
  EXPECT_EQ(*busy, R"(Error { kind: Unknown, description: "Device or resource busy" })");

  transport.reset();
  // After release the port is no longer exclusive, so another user can open it.
  EXPECT_EQ(open_as_other_user(device_.slave_path()), "opened");
}

// Root passes the exclusive flag, but not the lock: a second run, or another
// program holding a lock on the port, makes opening fail at once with the same
// line as an exclusive holder. A refused opener leaves the holder's exclusive
// access and line settings alone, and the port opens again once let go.
TEST_F(SerialTransportOnPty, ALockHeldElsewhereIsBusyForEveryone) {
  const std::string busy = R"(Error { kind: Unknown, description: "Device or resource busy" })";
  struct Holder {
    const char* name;
    // Erased to shared_ptr<void>, so either kind of holder lets go of the port on reset.
    std::function<std::shared_ptr<void>(const std::string&)> take;  // null on failure
  };
  const Holder holders[] = {
      {"another run",
       [](const std::string& path) -> std::shared_ptr<void> {
         auto held = SerialTransport::open(path);
         if (!held) return nullptr;
         return std::shared_ptr<SerialTransport>(std::move(*held));
       }},
      {"another program's lock",
       [](const std::string& path) -> std::shared_ptr<void> {
         // A plain read-only open taking an exclusive non-blocking flock, as another program
         // might.
         auto fd = std::make_shared<serial::FileDescriptor>(
             ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
         if (!fd->valid() || ::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
         return fd;
       }},
  };
  // Opened before any holder, so it can still read the line settings while another holder has
  // exclusive access.
  serial::FileDescriptor observer(
      ::open(device_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(observer.valid());
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.name);
    auto held = holder.take(device_.slave_path());
    ASSERT_TRUE(held);
    termios before{};
    ASSERT_EQ(::tcgetattr(observer.get(), &before), 0);
    auto refused = SerialTransport::open(device_.slave_path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().debug(), busy);
    termios after{};
    ASSERT_EQ(::tcgetattr(observer.get(), &after), 0);
    // The refused open must not have changed any field of the line settings.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the refused run changed settings";
    // Only when a second user can be taken on: the holder must still have exclusive access after
    // the refused open.
    if (auto other = open_as_other_user(device_.slave_path())) {
      EXPECT_EQ(*other, busy) << "the refused run gave up the holder's exclusive access";
    }
    held.reset();
    // The transport returned here is released at once, freeing the port for the next holder.
    EXPECT_TRUE(open_transport());
  }
}

}  // namespace
}  // namespace vantor::transport
