// Fuzzes the command layer, the typed modem operations and the request
// exchange, through the same dispatch the program runs, over a transport whose
// answers come from the fuzz input: response frames of any length and status
// code, events, and link failures. Several subcommands run one after another
// on the same modem (the objects must stay usable after any failure), with the
// trace on or off.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "annotated_bytes.hpp"
#include "cli.hpp"
#include "command.hpp"
#include "dispatch.hpp"
#include "fuzz_support.hpp"
#include "hex.hpp"
#include "modem.hpp"
#include "transport.hpp"

namespace vantor::fuzz {
namespace {

using transport::Error;
using transport::ErrorKind;
using transport::IoErrorKind;

Error link_failure(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return Error::make(ErrorKind::Tag::TimeoutError, "Operation timed out");
    case 1:
      return Error{ErrorKind::io_error(IoErrorKind::BrokenPipe), "Broken pipe"};
    case 2:
      return Error::make(ErrorKind::Tag::DecodingError,
                         "Invalid character '\\u{7f}' at position 3");
    default:
      return Error{ErrorKind::io_error(IoErrorKind::InvalidData),
                   "stream did not contain valid UTF-8"};
  }
}

// What the command layer did, kept for the checks after each subcommand.
struct Record {
  std::vector<Bytes> requests;
  std::vector<Duration> event_waits;
};

// The device as the command layer sees it, played from the fuzz input. When
// the input runs out the device falls silent: everything times out.
class ScriptedDevice final : public transport::Transport {
 public:
  ScriptedDevice(FuzzedDataProvider& in, Record& record) : in_(in), record_(record) {}

  Result<void, Error> send(Bytes payload) override {
    // The link refuses what one frame cannot carry, before anything is written.
    if (payload.size() > transport::kMaxFramePayload) {
      return unexpected(Error{ErrorKind::io_error(IoErrorKind::InvalidInput), "too large"});
    }
    record_.requests.push_back(std::move(payload));
    if (in_.remaining_bytes() != 0 && in_.ConsumeIntegralInRange<int>(0, 15) == 0) {
      return unexpected(link_failure(in_));
    }
    return {};
  }

  Result<Bytes, Error> receive() override {
    if (in_.remaining_bytes() == 0) return unexpected(silence());
    switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        return unexpected(link_failure(in_));
      case 1:  // any bytes at all, a response shorter than its status code included
        return in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, 40));
      default:
        return response();
    }
  }

  Result<void, Error> wait_for_event(Duration timeout) override {
    record_.event_waits.push_back(timeout);
    if (in_.remaining_bytes() == 0) return unexpected(silence());
    switch (in_.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        return unexpected(link_failure(in_));
      case 1:
        return unexpected(Error::make(ErrorKind::Tag::DecodingError, "Invalid response received"));
      default:
        return {};
    }
  }

 private:
  static Error silence() {
    return Error::make(ErrorKind::Tag::TimeoutError, "Operation timed out");
  }

  // A status code (mostly success) and response data of a chosen length.
  Bytes response() {
    const std::uint16_t status =
        in_.ConsumeBool() ? 0
                          : in_.PickValueInArray<std::uint16_t>(
                                {1, 2, 3, 4, 5, 256, 0xFFFF, in_.ConsumeIntegral<std::uint16_t>()});
    Bytes frame{static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8)};
    const Bytes data =
        in_.ConsumeBytes<std::uint8_t>(in_.ConsumeIntegralInRange<std::size_t>(0, 48));
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
  }

  FuzzedDataProvider& in_;
  Record& record_;
};

// Payload text for "request" and "command": well-formed hexadecimal, or any
// text; sometimes longer than a frame can carry.
std::string payload_text(FuzzedDataProvider& in) {
  std::string text = in.ConsumeBool() ? hex::encode_lower(in.ConsumeBytes<std::uint8_t>(
                                            in.ConsumeIntegralInRange<std::size_t>(0, 32)))
                                      : in.ConsumeRandomLengthString(64);
  if (in.ConsumeIntegralInRange<int>(0, 63) == 0) {  // around the largest that fits
    text.resize(2 * kMaxRequestPayload - 2 + in.ConsumeIntegralInRange<std::size_t>(0, 5), '7');
  }
  return text;
}

CliCommand choose_command(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
      return cli::ReadStatus{};
    case 1:
      return cli::Ping{};
    case 2:
      return cli::GetIdentity{};
    case 3:
      return cli::GetDeviceUrl{};
    case 4:
      return cli::Request{payload_text(in), in.ConsumeBool()};
    case 5:
      return cli::GetInfo{};
    case 6: {
      cli::SetApplicationData data;
      for (auto& byte : data.model_id) byte = in.ConsumeIntegral<std::uint8_t>();
      data.schema_version = in.ConsumeIntegral<std::uint32_t>();
      return data;
    }
    case 7:
      return cli::Identify{};
    case 8: {
      cli::Command command;
      command.id = in.PickValueInArray(kAllCommands);
      if (in.ConsumeBool()) command.payload = payload_text(in);
      return command;
    }
    default:
      return cli::Wait{Duration::from_millis(in.ConsumeIntegral<std::uint64_t>())};
  }
}

std::uint32_t command_number(const Bytes& request) {
  check(request.size() >= 4, "a request without its command number");
  return request[0] | std::uint32_t{request[1]} << 8 | std::uint32_t{request[2]} << 16 |
         std::uint32_t{request[3]} << 24;
}

bool starts_with(const std::vector<std::uint32_t>& whole, const std::vector<std::uint32_t>& part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The request exchange sends one of three fixed command sequences, or a
// prefix of one when it fails, and waits 30 s and then 5 s for events.
void check_request_exchange(const Record& record, bool succeeded) {
  std::vector<std::uint32_t> sent;
  for (const Bytes& request : record.requests) sent.push_back(command_number(request));
  const std::vector<std::uint32_t> flag_clear{5, 7, 1, 8, 6};
  // A known request error code ends the exchange after {5, 7, 1, 6, 9}, a
  // prefix of what an unknown code leads to.
  const std::vector<std::uint32_t> unknown_code{5, 7, 1, 6, 9, 8, 6};
  check(starts_with(flag_clear, sent) || starts_with(unknown_code, sent),
        "the request exchange sent commands out of order");
  if (succeeded) check(sent == flag_clear || sent == unknown_code, "the exchange ended early");
  check(record.event_waits.size() <= 2, "more than two event waits");
  if (!record.event_waits.empty()) {
    check(record.event_waits[0] == Modem::kConnectionTimeout, "first event wait not 30 s");
  }
  if (record.event_waits.size() == 2) {
    check(record.event_waits[1] == Modem::kResponseReadyTimeout, "second event wait not 5 s");
  }
}

void check_outcome(const Result<std::string, std::string>& outcome, const CliCommand& command) {
  if (!outcome) {
    const std::string& debug = outcome.error();
    check(is_utf8(debug) && !has_raw_control(debug), "failure line is not clean text", debug);
    return;
  }
  const std::string& line = *outcome;
  check(is_utf8(line), "result line is not UTF-8", line);
  if (std::holds_alternative<cli::Wait>(command)) {
    check(line.empty(), "a wait printed something", line);
  } else {
    check(!line.empty() && line.back() == '\n', "result does not end its line", line);
  }
}

void check_commands(const Record& record, const CliCommand& command, bool succeeded) {
  if (std::holds_alternative<cli::Request>(command)) {
    check_request_exchange(record, succeeded);
    return;
  }
  check(record.requests.size() <= 1, "a plain operation sent more than one command");
  for (const Bytes& request : record.requests) {
    const std::uint32_t number = command_number(request);
    check(number >= 1 && number <= kCommandCount, "a command number outside 1 to 12");
  }
}

// Formats every trace block both plain and styled; they must show the same
// text. Blocks of near-frame-sized payloads are only formatted: checking them
// in full would slow the search down for little gain.
void trace(bool styled, std::string_view title, bool outgoing,
           const std::vector<AnnotatedBytes>& entries) {
  const std::string plain = format_block(title, outgoing, entries, false);
  if (plain.size() > 4096) return;
  check(is_utf8(plain), "trace block is not UTF-8", plain);
  std::string shown = plain;
  std::erase(shown, '\n');
  check(!has_raw_control(shown), "trace block holds a control character", plain);
  if (styled) {
    const std::string coloured = format_block(title, outgoing, entries, true);
    check(strip_ansi(coloured) == plain, "styles changed the trace text", coloured);
  }
}

}  // namespace
}  // namespace vantor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantor;
  using namespace vantor::fuzz;
  FuzzedDataProvider in(data, size);
  const bool debug = in.ConsumeBool();
  const bool styled = in.ConsumeBool();
  Record record;
  Modem modem(CommandProtocol(
      std::make_unique<ScriptedDevice>(in, record), debug,
      [styled](std::string_view title, bool outgoing, const std::vector<AnnotatedBytes>& entries) {
        trace(styled, title, outgoing, entries);
      }));
  for (int run = 0; run < 8 && in.remaining_bytes() != 0; ++run) {
    record = Record{};
    const CliCommand command = choose_command(in);
    const auto outcome = dispatch(modem, command);
    check_outcome(outcome, command);
    check_commands(record, command, outcome.has_value());
  }
  return 0;
}
