// Fuzzes the whole serial transport over in-memory channels whose behaviour
// comes from the fuzz input: the reading side hands out raw bytes or whole
// frame lines in pieces of any size, ends its input, times out or breaks; the
// writing side accepts all, some or none of each write, or fails. The input
// also picks the calls: receive, wait_for_event and send with payloads up to
// beyond what one frame can carry.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_support.hpp"
#include "hex.hpp"
#include "transport.hpp"

namespace vantor::fuzz {
namespace {

using transport::Error;
using transport::ErrorKind;
using transport::IoErrorKind;

Error timed_out() { return Error::make(ErrorKind::Tag::TimeoutError, "Operation timed out"); }
Error broken_pipe() { return Error{ErrorKind::io_error(IoErrorKind::BrokenPipe), "Broken pipe"}; }

void check_clean(const Error& error) {
  const std::string debug = error.debug();
  check(is_utf8(debug) && !has_raw_control(debug), "error debug form is not clean text", debug);
}

// A frame line as a device might write it: a response or event frame, its
// declared length right or wrong, digits in either case, spaces in between.
std::string frame_line(FuzzedDataProvider& in) {
  Bytes frame{in.PickValueInArray<std::uint8_t>({0x01, 0x02, 0x03})};
  Bytes payload = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 300));
  const std::size_t length =
      in.ConsumeBool() ? payload.size() : in.ConsumeIntegralInRange<std::size_t>(0, 0xFFFF);
  frame.push_back(static_cast<std::uint8_t>(length));
  frame.push_back(static_cast<std::uint8_t>(length >> 8));
  frame.insert(frame.end(), payload.begin(), payload.end());
  std::string line = in.ConsumeBool() ? hex::encode_lower(frame) : hex::encode_upper(frame);
  if (in.ConsumeBool()) line.insert(in.ConsumeIntegralInRange<std::size_t>(0, line.size()), " ");
  return line + (in.ConsumeBool() ? "\r\n" : "\n");
}

// The device's side of the link, played from the fuzz input. When the input
// runs out the device falls silent: every read times out.
class DeviceSide final : public transport::ByteChannel {
 public:
  explicit DeviceSide(FuzzedDataProvider& in) : in_(in) {}

  Result<std::size_t, Error> read(std::span<std::uint8_t> buffer) override {
    check(!buffer.empty(), "read with an empty buffer");
    if (pending_.empty()) {
      if (in_.remaining_bytes() == 0) return unexpected(timed_out());
      switch (in_.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
          return std::size_t{0};  // end of input
        case 1:
          return unexpected(timed_out());
        case 2:
          return unexpected(broken_pipe());
        case 3:
        case 4:
        case 5:
          pending_ = in_.ConsumeBytesAsString(in_.ConsumeIntegralInRange<std::size_t>(1, 64));
          break;
        default:
          pending_ = frame_line(in_);
          break;
      }
      if (pending_.empty()) return unexpected(timed_out());
    }
    const std::size_t most = in_.ConsumeIntegralInRange<std::size_t>(1, buffer.size());
    const std::size_t count = std::min({pending_.size(), buffer.size(), most});
    std::copy_n(pending_.begin(), count, buffer.begin());
    pending_.erase(0, count);
    return count;
  }

  Result<std::size_t, Error> write(std::span<const std::uint8_t>) override {
    fail("the reading side was written to");
  }
  Result<void, Error> flush() override { fail("the reading side was flushed"); }

  Result<void, Error> discard_input() override {
    pending_.clear();
    return {};
  }
  Result<void, Error> discard_output() override { fail("the reading side's output was dropped"); }

 private:
  FuzzedDataProvider& in_;
  std::string pending_;  // bytes the device has sent that were not read yet
};

// The host's writing side: records what the port accepted.
class PortWriter final : public transport::ByteChannel {
 public:
  PortWriter(FuzzedDataProvider& in, std::string& written) : in_(in), written_(written) {}

  Result<std::size_t, Error> read(std::span<std::uint8_t>) override {
    fail("the writing side was read from");
  }

  Result<std::size_t, Error> write(std::span<const std::uint8_t> bytes) override {
    check(!bytes.empty(), "an empty write");
    std::size_t accepted = bytes.size();
    if (in_.remaining_bytes() != 0) {
      switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
          return unexpected(timed_out());
        case 1:
          accepted = 0;
          break;
        case 2:
          accepted = in_.ConsumeIntegralInRange<std::size_t>(1, bytes.size());
          break;
        default:
          break;
      }
    }
    written_.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(accepted));
    return accepted;
  }

  Result<void, Error> flush() override {
    if (in_.remaining_bytes() != 0) {
      switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
          return unexpected(Error{ErrorKind::io_error(IoErrorKind::Other), "flush failed"});
        case 1:
          return unexpected(timed_out());  // the line never drained
        default:
          break;
      }
    }
    return {};
  }

  Result<void, Error> discard_input() override { fail("the writing side's input was dropped"); }
  Result<void, Error> discard_output() override { return {}; }

 private:
  FuzzedDataProvider& in_;
  std::string& written_;
};

class Timeouts final : public transport::SetTimeout {
 public:
  explicit Timeouts(FuzzedDataProvider& in) : in_(in) {}
  Result<void, Error> set_timeout(Duration) override {
    if (in_.remaining_bytes() != 0 && in_.ConsumeIntegralInRange<int>(0, 15) == 0) {
      return unexpected(Error{ErrorKind::io_error(IoErrorKind::Other), "I/O error"});
    }
    return {};
  }

 private:
  FuzzedDataProvider& in_;
};

// Sends a payload of a chosen size, the fuzz bytes first, up to beyond one
// frame. Each send writes its own line and nothing else: all of it when it
// succeeds, a beginning of it at most when it fails, never what an earlier
// failed send left unwritten.
void send_one(FuzzedDataProvider& in, transport::SerialTransport& link,
              const std::string& written) {
  const std::size_t size = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 64)
                                            : in.ConsumeIntegralInRange<std::size_t>(0, 70000);
  Bytes payload = in.ConsumeBytes<std::uint8_t>(std::min<std::size_t>(size, 64));
  payload.resize(size, 0x5A);
  const std::string line = transport::frame_text(payload) + "\r\n";
  const std::size_t before = written.size();
  auto sent = link.send(std::move(payload));
  const std::string_view this_send = std::string_view(written).substr(before);
  if (size > transport::kMaxFramePayload) {
    check(!sent && sent.error().kind == ErrorKind::io_error(IoErrorKind::InvalidInput),
          "an oversized payload was not refused");
    check(this_send.empty(), "an oversized payload was written");
    return;
  }
  if (!sent) {
    check_clean(sent.error());
    check(std::string_view(line).substr(0, this_send.size()) == this_send,
          "a failed send wrote more than the beginning of its line");
    return;
  }
  check(this_send == line, "the port did not get exactly the frame sent");
}

}  // namespace
}  // namespace vantor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantor;
  using namespace vantor::fuzz;
  FuzzedDataProvider in(data, size);
  std::string written;
  {
    transport::SerialTransport link(std::make_unique<DeviceSide>(in),
                                    std::make_unique<PortWriter>(in, written),
                                    std::make_unique<Timeouts>(in));
    for (int call = 0; call < 64 && in.remaining_bytes() != 0; ++call) {
      switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
          auto payload = link.receive();
          if (!payload) check_clean(payload.error());
          if (payload) check(payload->size() <= transport::kMaxFramePayload, "payload size");
          break;
        }
        case 1: {
          auto event =
              link.wait_for_event(Duration::from_millis(in.ConsumeIntegral<std::uint64_t>()));
          if (!event) check_clean(event.error());
          break;
        }
        default:
          send_one(in, link, written);
          break;
      }
    }
  }
  return 0;
}
