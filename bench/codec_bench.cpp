// How fast the hot paths of one exchange are: checking and decoding a payload
// argument, framing a payload as a line, decoding a device line (whitespace
// removal, UTF-8 check, hex), and laying out a trace block. Run: build/release/bench/codec_bench
#include <benchmark/benchmark.h>

#include "annotated_bytes.hpp"
#include "hex.hpp"
#include "text.hpp"
#include "transport.hpp"

namespace vantor {
namespace {

Bytes payload_of(std::size_t size) {
  Bytes payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 31);
  return payload;
}

// A payload argument as the command line hands it over: hexadecimal text.
std::string argument_of(std::size_t payload_size) {
  return hex::encode_lower(payload_of(payload_size));
}

void BM_ValidateArgument(benchmark::State& state) {
  const std::string text = argument_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(text::validate_utf8(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ValidateArgument)->Arg(16)->Arg(65531);

void BM_DecodeArgument(benchmark::State& state) {
  const std::string text = argument_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(hex::decode(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeArgument)->Arg(16)->Arg(65531);

void BM_FrameText(benchmark::State& state) {
  const Bytes payload = payload_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(transport::frame_text(payload));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FrameText)->Arg(16)->Arg(65535);

void BM_DecodeLine(benchmark::State& state) {
  const std::string text =
      transport::frame_text(payload_of(static_cast<std::size_t>(state.range(0))));
  std::string spaced;
  for (std::size_t i = 0; i < text.size(); i += 2) spaced += text.substr(i, 2) + ' ';
  spaced += "\r\n";
  const Bytes line(spaced.begin(), spaced.end());
  for (auto _ : state) benchmark::DoNotOptimize(transport::decode_line(line));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_DecodeLine)->Arg(16)->Arg(65535);

void BM_TraceBlock(benchmark::State& state) {
  const std::vector<AnnotatedBytes> entries = {
      {Bytes{0, 0}, "Error Code", "Ok(())"},
      {payload_of(static_cast<std::size_t>(state.range(0))), "Response", "N bytes"}};
  for (auto _ : state) benchmark::DoNotOptimize(format_block("Response", false, entries, true));
}
BENCHMARK(BM_TraceBlock)->Arg(16)->Arg(4096);

}  // namespace
}  // namespace vantor

BENCHMARK_MAIN();
