// Fuzzes the client side of the telnet session with what a terminal server
// may send: the input, fed in pieces whose sizes the input also chooses, is
// the server's byte stream. Also drives IAC escaping with the input as data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "telnet.hpp"

namespace vantor::fuzz {
namespace {

struct Outcome {
  Bytes data;
  Bytes replies;
  bool speed_refused = false;
};

// Feeds `stream` to a fresh opened session in pieces of the given sizes (cycled).
Outcome feed(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> sizes) {
  telnet::ClientSession session(115200);
  (void)session.opening();
  Outcome outcome;
  std::size_t at = 0;
  for (std::size_t piece = 0; at < stream.size(); ++piece) {
    const std::size_t size = sizes.empty() ? stream.size() : 1 + sizes[piece % sizes.size()] % 16;
    const std::size_t taken = std::min(size, stream.size() - at);
    session.receive(stream.subspan(at, taken), outcome.data);
    const Bytes replies = session.take_replies();
    outcome.replies.insert(outcome.replies.end(), replies.begin(), replies.end());
    if (session.take_speed_refused()) {
      check(!outcome.speed_refused, "the speed refusal was reported twice");
      outcome.speed_refused = true;
    }
    at += taken;
  }
  return outcome;
}

void check_stream(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> sizes) {
  const Outcome whole = feed(stream, {});
  const Outcome pieces = feed(stream, sizes);
  check(whole.data == pieces.data, "data depends on how the stream was split");
  check(whole.replies == pieces.replies, "answers depend on how the stream was split");
  check(whole.speed_refused == pieces.speed_refused, "refusal depends on the split");
  check(whole.data.size() <= stream.size(), "more data out than bytes in");
  // Each option command (3 bytes) gets at most one 3-byte answer; agreeing to
  // the com-port option late sends the settings once more.
  check(whole.replies.size() <= stream.size() + 64, "answers out of proportion");
}

// Data escaped and sent by a server in binary mode comes out unchanged.
void check_escaping(std::span<const std::uint8_t> data) {
  Bytes stream = {telnet::kIac, telnet::kWill, telnet::kBinary};
  telnet::escape(data, stream);
  const Outcome outcome = feed(stream, {});
  check(outcome.data == Bytes(data.begin(), data.end()), "escaped data did not come back");

  Bytes escaped;
  telnet::escape(data, escaped);
  for (std::size_t sent = 0; sent <= escaped.size(); ++sent) {
    const telnet::EscapedPrefix prefix = telnet::escaped_prefix(data, sent);
    check(prefix.data_bytes <= data.size(), "prefix longer than the data");
    Bytes carried;
    telnet::escape(data.first(prefix.data_bytes), carried);
    check(carried.size() == sent + (prefix.owes_iac ? 1 : 0), "prefix does not match the cut");
  }
}

}  // namespace
}  // namespace vantor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantor::fuzz;
  const std::span<const std::uint8_t> input(data, size);
  // The first byte says how many of the next bytes choose the piece sizes.
  const std::size_t sizes = input.empty() ? 0 : std::min<std::size_t>(input[0] % 8, size - 1);
  const std::span<const std::uint8_t> rest = input.empty() ? input : input.subspan(1 + sizes);
  check_stream(rest, input.empty() ? input : input.subspan(1, sizes));
  if (rest.size() <= 512) check_escaping(rest);
  return 0;
}
