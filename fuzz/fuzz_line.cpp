// Fuzzes the decoding of one line from the device and the checks on the frame
// it holds: the line must be UTF-8, loses every White_Space character, and the
// rest must be hexadecimal digit pairs; the frame is then read as a response
// (events skipped) and as an awaited event. The input is the line's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "hex.hpp"
#include "text.hpp"
#include "transport.hpp"

namespace vantor::fuzz {
namespace {

using transport::Error;
using transport::ErrorKind;

// Only ASCII hexadecimal digits count; digits from other scripts do not.
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void check_clean_error(const Error& error) {
  const std::string debug = error.debug();
  // The failure's debug form must be UTF-8 with no raw control characters, as it ends up on a
  // terminal.
  check(is_utf8(debug) && !has_raw_control(debug), "error debug form is not clean text", debug);
}

// The line's characters other than White_Space, as UTF-8.
std::string digits_of(std::string_view valid_line) {
  // "0a 0B\r\n" keeps "0a0B".
  std::string kept;
  for (char32_t c : code_points(valid_line)) {
    if (!text::is_white_space(c)) text::append_utf8(kept, c);
  }
  return kept;
}

// The checks follow the order in which decode_line must refuse a line: ill-formed UTF-8 first,
// then an odd digit count, then the first non-hexadecimal character.
void check_decode_line(const Bytes& line) {
  auto decoded = transport::decode_line(line);
  if (!decoded) check_clean_error(decoded.error());
  if (!is_utf8(as_text(line))) {
    check(!decoded &&
              decoded.error().kind == ErrorKind::io_error(transport::IoErrorKind::InvalidData),
          "ill-formed UTF-8 line not refused as InvalidData");
    return;
  }
  const std::string digits = digits_of(as_text(line));
  // The count is checked before the digits themselves, so "zz1" must be refused as odd even though
  // "z" is not a digit.
  if (digits.size() % 2 != 0) {
    check(!decoded && decoded.error().description == "Odd number of digits",
          "odd digit count not refused", digits);
    return;
  }
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (is_hex_digit(digits[i])) continue;
    // The expected position counts bytes in the text with White_Space removed: " 0g" strips to
    // "0g", so "g" is at position 1.
    check(!decoded && decoded.error().kind.tag == ErrorKind::Tag::DecodingError,
          "non-digit not refused", digits);
    check(decoded.error().description.ends_with(" at position " + std::to_string(i)),
          "wrong position of the invalid character", decoded.error().description);
    return;
  }
  check(decoded.has_value(), "hexadecimal line refused", digits);
  std::string lowered = digits;
  // Lowercased because encode_lower always writes small letters: "0A" decodes to one byte, which
  // encodes as "0a".
  for (char& c : lowered) c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  check(hex::encode_lower(*decoded) == lowered, "line decoded to the wrong bytes", digits);
}

void check_frame(const Bytes& frame) {
  auto payload = transport::response_payload(frame);
  auto event = transport::check_event(frame);
  if (!payload) {
    check(payload.error().kind.tag == ErrorKind::Tag::DecodingError, "frame error kind");
    check_clean_error(payload.error());
  }
  if (!event) check(event.error().kind.tag == ErrorKind::Tag::DecodingError, "event error kind");

  // The first byte is the frame type: 0x02 marks an event.
  const bool is_event = !frame.empty() && frame[0] == 0x02;
  check(event.has_value() == is_event, "check_event disagrees with the type byte");
  if (is_event) {
    // An event is not an error for response_payload: it succeeds with an empty optional, meaning
    // "skipped".
    check(payload.has_value() && !payload->has_value(), "an event frame was not skipped");
    return;
  }
  if (!payload) return;
  check(payload->has_value(), "a response frame was skipped");
  const Bytes& data = **payload;
  // An accepted response has type 0x01 and a three-byte header.
  check(frame.size() >= 3 && frame[0] == 0x01, "accepted a frame that is not a response");
  // The length is little-endian in bytes 1 and 2: 01 03 00 aa bb cc has length 3 and data aa bb
  // cc. Bytes after the data are allowed.
  const std::size_t length = frame[1] | std::size_t{frame[2]} << 8;
  check(data.size() == length && frame.size() >= 3 + length, "payload length");
  check(std::equal(data.begin(), data.end(), frame.begin() + 3), "payload bytes");
}

// What the host sends must read back as the same payload through the
// device-to-host decoding.
void check_round_trip(const Bytes& input) {
  // The payload is clipped to what one frame can carry.
  Bytes payload(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                   input.size(), transport::kMaxFramePayload)));
  // CR LF ends the line as it ends every frame line of the device.
  const std::string line = transport::frame_text(payload) + "\r\n";
  auto frame = transport::decode_line(as_bytes(line));
  check(frame.has_value(), "a sent frame line does not decode", line);
  auto read_back = transport::response_payload(*frame);
  check(read_back && read_back->has_value() && **read_back == payload,
        "a sent frame does not read back as its payload", line);
}

}  // namespace
}  // namespace vantor::fuzz

// Each input serves as a raw line, a raw frame, and a payload to round-trip; when the line
// decodes, its frame is checked as well.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vantor::Bytes input(data, data + size);
  vantor::fuzz::check_decode_line(input);
  vantor::fuzz::check_frame(input);
  if (auto decoded = vantor::transport::decode_line(input)) vantor::fuzz::check_frame(*decoded);
  vantor::fuzz::check_round_trip(input);
  return 0;
}
