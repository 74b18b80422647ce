// A whole program run against the simulated device on a modelled USB
// full-speed bus (one 64-byte report per millisecond each way, the erase
// time of the device), in real time: how close the host comes to the bus.
#include <benchmark/benchmark.h>

#include <sstream>

#include "cli/device_commands.h"
#include "hex/hex_source.h"
#include "util/hex_writer.h"
#include "util/temp_file.h"

namespace halvor {
namespace {

std::string Firmware(int kib, int perLine) {
  std::vector<std::string> lines = {test::Linear(0x1D00)};
  int records = kib * 1024 / perLine;
  for (int i = 0; i < records; ++i) {
    uint32_t addr = static_cast<uint32_t>(i * perLine);
    if (addr % 0x10000 == 0 && addr)
      lines.push_back(test::Linear(static_cast<uint16_t>(0x1D00 + addr / 0x10000)));
    lines.push_back(test::HexLine(0, static_cast<uint16_t>(addr),
                                  std::vector<uint8_t>(perLine, static_cast<uint8_t>(i))));
  }
  lines.push_back(test::EndOfFile());
  return test::WriteFile(test::Lines(lines), "bench_prog_" + std::to_string(kib) + "_" +
                                                 std::to_string(perLine) + ".hex");
}

void BM_ProgramUsbTiming(benchmark::State& state) {
  int kib = static_cast<int>(state.range(0)), per = static_cast<int>(state.range(1));
  std::string file = Firmware(kib, per);
  cli::DeviceOptions o;
  o.sim.simulate = true;
  o.sim.usb_timing = true;
  o.no_start = true;
  for (auto _ : state) {
    std::ostringstream out, err;
    int code = cli::RunProgram(file, o, out, err);
    if (code != 0) state.SkipWithError("program run failed");
  }
  state.SetBytesProcessed(state.iterations() * kib * 1024);
  state.SetLabel(std::to_string(kib) + " KiB, " + std::to_string(per) + " bytes a record");
}
BENCHMARK(BM_ProgramUsbTiming)
    ->Args({64, 16})
    ->Args({64, 32})
    ->Args({64, 64})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
}  // namespace halvor
