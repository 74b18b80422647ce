// Building the flash image and its checksum, which runs twice per
// verification on the window thread.
#include <benchmark/benchmark.h>

#include "hex/hex_source.h"
#include "util/hex_writer.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

std::string MakeFirmware(int kib) {
  std::vector<std::string> lines;
  // Sixteen bytes a record: 16 KiB gives 1024 records.
  int records = kib * 1024 / 16;
  for (int i = 0; i < records; ++i) {
    // Every 4096 records (64 KiB) a new upper address starts at 0x1D00 and counts up, so the
    // 16-bit offset, at most 4095*16 = 65520, never overflows.
    if (i % 4096 == 0) lines.push_back(test::Linear(static_cast<uint16_t>(0x1D00 + i / 4096)));
    std::vector<uint8_t> data(16, static_cast<uint8_t>(i));
    lines.push_back(test::HexLine(0, static_cast<uint16_t>((i % 4096) * 16), data));
  }
  lines.push_back(test::EndOfFile());
  return test::WriteFile(test::Lines(lines), "bench_" + std::to_string(kib) + ".hex");
}

void BM_BuildImage(benchmark::State& state) {
  CHexSource hex;
  // The file is written and loaded once, outside the loop, so only BuildImage is timed.
  hex.LoadPath(MakeFirmware(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(hex.BuildImage());
  state.SetLabel(std::to_string(state.range(0)) + " KiB firmware");
}
BENCHMARK(BM_BuildImage)->Arg(16)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvor
