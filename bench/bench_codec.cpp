// Frame codec and checksum throughput.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/crc16.h"
#include "protocol/frame.h"

namespace halvor {
namespace {

void BM_Crc16(benchmark::State& state) {
  // Each byte is i*31 cut to eight bits, so the buffer is not one repeated value.
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  for (auto _ : state) benchmark::DoNotOptimize(Crc16(data.data(), data.size()));
  // Bytes per iteration times iterations, so the report shows bytes per second.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// A 1000-byte buffer and one of 0x500000 bytes (5 MiB).
BENCHMARK(BM_Crc16)->Arg(1000)->Arg(0x500000);

// A stream of 64-byte reports carrying back-to-back reply frames.
void BM_DecodeReports(benchmark::State& state) {
  const std::vector<uint8_t> frame = EncodeFrame({0x04, 0x10, 0x01});
  uint8_t wire[64];
  // The rest of the 64-byte report after the frame is 0xFF.
  std::fill(wire, wire + 64, 0xFF);
  std::copy(frame.begin(), frame.end(), wire);
  size_t frames = 0;
  for (auto _ : state) {
    // A new decoder each pass starts from an empty state, so every iteration does the same work.
    FrameDecoder d;
    d.Decode(wire, sizeof wire);
    frames += d.ready();
  }
  // Summing ready() and passing the total here keeps the decode from being optimised away.
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(state.iterations() * 64);
}
BENCHMARK(BM_DecodeReports);

}  // namespace
}  // namespace halvor
