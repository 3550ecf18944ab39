// Fuzzes the virtual modem's device logic: a device with settings drawn from
// the input receives host bytes in pieces of any size (well-formed command
// lines, arbitrary bytes, blank lines, lines beyond the device's limit). Every
// answer must be whole lines that the tool's own line and frame decoding
// accepts, every complete non-blank line must get exactly one response frame,
// and nothing may follow a hang-up.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "command.hpp"
#include "device.hpp"
#include "fuzz_support.hpp"
#include "transport.hpp"

namespace vantor::fuzz {
namespace {

using vmodem::Device;
using vmodem::DeviceSettings;

DeviceSettings settings_from(FuzzedDataProvider& in) {
  DeviceSettings settings;
  for (auto& byte : settings.identity) byte = in.ConsumeIntegral<std::uint8_t>();
  settings.device_url = in.ConsumeRandomLengthString(80);
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
    settings.device_url.resize(
        vmodem::kMaxAnswerData - in.ConsumeIntegralInRange<std::size_t>(0, 4), 'u');
  }
  settings.firmware_version = in.ConsumeIntegral<std::uint32_t>();
  for (int forced = in.ConsumeIntegralInRange<int>(0, 2); forced > 0; --forced) {
    settings.forced_status[in.PickValueInArray(kAllCommands)] = in.ConsumeIntegral<std::uint16_t>();
  }
  if (in.ConsumeBool()) settings.request_error = in.ConsumeIntegral<std::uint16_t>();
  settings.events_before_answer = in.ConsumeIntegralInRange<unsigned>(0, 2);
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
    settings.hang_up_after = in.ConsumeIntegralInRange<std::uint64_t>(0, 16);
  }
  return settings;
}

// Bytes as the host might send them: mostly command lines as the tool writes
// them (for any command number) and arbitrary bytes, rarely a line just over
// the device's length limit (at most once per run: each costs milliseconds).
std::string host_bytes(FuzzedDataProvider& in, bool& long_line_sent) {
  const int kind = in.ConsumeIntegralInRange<int>(0, 255);
  if (kind == 0 && !long_line_sent) {
    long_line_sent = true;
    return std::string(vmodem::kMaxLineBytes + in.ConsumeIntegralInRange<std::size_t>(0, 1),
                       in.ConsumeBool() ? ' ' : '0') +
           "\n";
  }
  if (kind % 2 == 0) return in.ConsumeRandomLengthString(64);
  const std::uint32_t number = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 13)
                                                : in.ConsumeIntegral<std::uint32_t>();
  Bytes request{static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
  const Bytes payload =
      in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 24));
  request.insert(request.end(), payload.begin(), payload.end());
  return transport::frame_text(request) + "\r\n";
}

// What the device should do with the lines it is given, kept independently.
class LineModel final {
 public:
  explicit LineModel(std::optional<std::uint64_t> hang_up_after) : hang_up_after_(hang_up_after) {}

  // How many answers the bytes call for, and whether they end in a hang-up.
  std::pair<std::size_t, bool> feed(std::string_view bytes) {
    std::size_t answers = 0;
    while (!bytes.empty() && !hung_up_) {
      const std::size_t end = bytes.find('\n');
      const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
      length_ += take;
      if (length_ <= vmodem::kMaxLineBytes) line_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (end == std::string_view::npos) break;
      if (length_ > vmodem::kMaxLineBytes || !is_blank(line_)) {
        if (hang_up_after_ && answered_ >= *hang_up_after_) {
          hung_up_ = true;
        } else {
          ++answered_;
          ++answers;
        }
      }
      line_.clear();
      length_ = 0;
    }
    return {answers, hung_up_};
  }

 private:
  // Blank: well-formed text of White_Space alone, as the host decodes lines.
  static bool is_blank(const std::string& line) {
    auto decoded = transport::decode_line(as_bytes(line));
    return decoded && decoded->empty();
  }

  std::optional<std::uint64_t> hang_up_after_;
  std::string line_;
  std::size_t length_ = 0;
  std::uint64_t answered_ = 0;
  bool hung_up_ = false;
};

// The answer lines must each decode, on the host's side, to an event frame or
// to a response frame of exactly its declared length; returns the responses.
std::size_t check_answer_lines(std::string_view output) {
  std::size_t responses = 0;
  while (!output.empty()) {
    const std::size_t end = output.find("\r\n");
    check(end != std::string_view::npos, "answer does not end in CR LF", output);
    const std::string_view line = output.substr(0, end);
    output.remove_prefix(end + 2);
    check(line.find_first_not_of("0123456789abcdef") == std::string_view::npos && !line.empty(),
          "answer line is not lowercase hexadecimal", line);
    auto frame = transport::decode_line(as_bytes(line));
    check(frame.has_value(), "the host cannot decode an answer line", line);
    if ((*frame)[0] == 0x02) {
      check(line == "020000", "malformed event line", line);
      continue;
    }
    auto payload = transport::response_payload(*frame);
    check(payload && payload->has_value(), "the host refuses an answer frame", line);
    check(frame->size() == 3 + (*payload)->size() && (*payload)->size() >= 2, "answer frame length",
          line);
    ++responses;
  }
  return responses;
}

}  // namespace
}  // namespace vantor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantor;
  using namespace vantor::fuzz;
  FuzzedDataProvider in(data, size);
  const DeviceSettings settings = settings_from(in);
  Device device(settings);
  LineModel model(settings.hang_up_after);
  bool hung_up = false;
  bool long_line_sent = false;
  while (in.remaining_bytes() != 0) {
    std::string_view bytes_left;
    const std::string bytes = host_bytes(in, long_line_sent);
    for (bytes_left = bytes; !bytes_left.empty();) {
      // Once the input is used up, the rest goes in one piece rather than byte by byte.
      const std::size_t piece = in.remaining_bytes() == 0
                                    ? bytes_left.size()
                                    : in.ConsumeIntegralInRange<std::size_t>(1, bytes_left.size());
      const std::string_view sent = bytes_left.substr(0, piece);
      bytes_left.remove_prefix(piece);
      const vmodem::Reply reply = device.receive(sent, in.ConsumeIntegral<std::uint64_t>());
      if (hung_up) {
        check(!reply.answered() && !reply.hang_up, "the device answered after hanging up");
        continue;
      }
      const auto [answers, hangs_up] = model.feed(sent);
      check(reply.hang_up == hangs_up, "hang-up at the wrong line");
      check(check_answer_lines(reply.output) == answers, "not one answer per non-blank line", sent);
      hung_up = reply.hang_up;
      check((device.status_word() & ~std::uint32_t{7}) == 0, "status word has unknown bits");
      if (device.application_data()) {
        check(device.application_data()->size() == vmodem::kApplicationDataSize,
              "application data of the wrong size");
      }
    }
  }
  return 0;
}
