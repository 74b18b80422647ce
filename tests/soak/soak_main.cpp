// halvor-soak: many program runs against the simulated bootloader, each with
// its own generated hex file and faults, checked against what the run must
// lead to. A false success (exit 0 over a wrong flash) or a hang is a bug.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/device_commands.h"
#include "common/crc16.h"
#include "hex/hex_source.h"
#include "protocol/session.h"
#include "protocol/session_texts.h"
#include "soak/soak_hex.h"
#include "soak/soak_plan.h"
#include "util/text.h"

namespace halvor::soak {
namespace {

namespace fs = std::filesystem;

// Settings that main fills from the command line. A non-empty replay makes main rerun one run
// instead of a whole soak, and an empty keep_dir is given a shared temporary directory before
// either one starts.
struct Options {
  uint64_t seed = 1;
  uint32_t runs = 100;
  double speed = 200;
  unsigned jobs = 1;
  double hang_seconds = 60;
  std::string replay;  // "SEED:RUN"
  std::string keep_dir;
  bool verbose = false;
};

// Report indexes its verdict strings by this enum's value, so the order Held, Unexpected,
// FalseSuccess, Hang must match those strings.
enum class Verdict { Held, Unexpected, FalseSuccess, Hang };

// Everything known about one run. Prepare fills the file, plan and paths, Execute fills code, out,
// err and seconds, and Check sets verdict and why. code stays -1 until RunProgram returns.
struct Run {
  uint64_t seed = 0;
  uint32_t number = 0;
  SoakHexFile hex;
  SoakPlan plan;
  std::string hex_path, flash_path;
  int code = -1;
  std::string out, err;
  double seconds = 0;
  Verdict verdict = Verdict::Held;
  std::string why;
};

// Pads to at least eight upper-case hex digits after 0x, for example 0x9D001000.
std::string Hex32(uint64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
  return buf;
}

// How long this machine, in this build, takes for the checksum the device
// computes over a verified range: sanitizer builds and busy machines need a
// slower simulated clock.
double ChecksumMsPerMiB() {
  // One MiB of a constant byte is timed three times, and the fastest pass is kept so that one
  // scheduling stall does not inflate the figure.
  const std::vector<uint8_t> block(1 << 20, 0x5A);
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // The result is volatile so the compiler cannot drop the unused checksum and end up timing
    // nothing.
    volatile uint16_t crc = Crc16Update(0, block.data(), block.size());
    (void)crc;
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  }
  return best;
}

// Generates the run's file and plan; the first runs of a soak each carry one
// kind of fault in turn, so that every kind is seen whatever the seed.
void Prepare(Run& run, double speed, double checksumMsPerMiB, const std::string& workDir,
             unsigned job) {
  // The generator is keyed by seed and run number, so the same SEED:RUN rebuilds the same file,
  // switches and faults in Replay. This only holds while the draws stay in this order: file, then
  // switches, then faults.
  CSoakRandom r(run.seed, run.number);
  run.hex = GenerateHexFile(r);
  // The names are keyed by job id, so concurrent jobs never share a file. Each job reuses its
  // names from one run to the next.
  run.hex_path = workDir + "/soak-" + std::to_string(job) + ".hex";
  run.flash_path = workDir + "/flash-" + std::to_string(job) + ".bin";
  std::ofstream(run.hex_path, std::ios::binary | std::ios::trunc) << run.hex.text;
  ChooseSwitches(r, &run.plan);
  PlanOptions po;
  po.speed = speed;
  {
    CHexSource hex;
    hex.LoadPath(run.hex_path);
    const ImageResult range = hex.BuildImage();
    // The loaded range is clipped to the window from kImageBase to kImageBase plus kImageSize; a
    // range that does not overlap the window gives zero verify work.
    const uint64_t from = std::max<uint64_t>(range.start, kImageBase);
    const uint64_t to =
        std::min<uint64_t>(uint64_t{range.start} + range.length, uint64_t{kImageBase} + kImageSize);
    // The estimate is clipped MiB times measured milliseconds per MiB. For example, 0.5 MiB at 4
    // ms per MiB gives 2 ms, and PlaceFaults uses this figure to cap the clock speed.
    po.verify_work_ms = from < to ? double(to - from) / 1048576 * checksumMsPerMiB : 0;
  }
  // Run 0 is forced to fault kind 0, run 1 to kind 1, and so on. Later runs draw their faults at
  // random.
  if (run.number < kFaultKinds) po.forced_kind = static_cast<int>(run.number);
  // The modelled requests include the start request only when the plan lets the application start.
  PlaceFaults(r, ModelRequests(run.hex_path, !run.plan.no_start), po, &run.plan);
}

// Programs the file through the CLI's own entry point against the simulator, with the plan's
// clock, timing, wait and faults. Its output is captured in strings instead of going to the
// console.
void Execute(Run& run) {
  cli::DeviceOptions o;
  o.sim.simulate = true;
  o.sim.speed = run.plan.speed;
  o.sim.flash_out = run.flash_path;
  o.sim.usb_timing = run.plan.usb_timing;
  o.no_start = run.plan.no_start;
  o.wait_seconds = run.plan.wait_seconds;
  // The generated files are messy on purpose (data outside the flash,
  // overlaps, a missing end record): the soak is about what the wire and the
  // device make of them, so they go out as they stand.
  o.force = true;
  for (const SimFault& f : run.plan.faults) o.sim.faults.push_back(SimFaultText(f));
  std::error_code ignored;
  fs::remove(run.flash_path, ignored);  // a stale flash must not pass for this run's
  std::ostringstream out, err;
  const auto start = std::chrono::steady_clock::now();
  // Only the RunProgram call is timed, and that time becomes the run's seconds and feeds the
  // slowest-run total.
  run.code = cli::RunProgram(run.hex_path, o, out, err);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.out = out.str();
  run.err = err.str();
}

// Whether the first "Differs at" line of `out` holds `address`: the ranges
// come lowest first and together hold every byte the device got wrong, also
// when the search was cut short.
bool FirstRangeHolds(const std::string& out, uint64_t address) {
  // Only the first occurrence is parsed. Each bound takes at most eight hex digits, and a missing
  // or unparsable line counts as not holding the address.
  const size_t at = out.find("Differs at ");
  unsigned first = 0, last = 0;
  if (at == std::string::npos ||
      std::sscanf(out.c_str() + at, "Differs at 0x%8X-0x%8X", &first, &last) != 2)
    return false;
  // For example, "Differs at 0x9D000100-0x9D00013F" holds 0x9D000120 but not 0x9D000140.
  return first <= address && address <= last;
}

// The invariant: exit 0 only over a flash equal to the host's image, and
// every end the one the plan leads to, with its own last line.
void Check(Run& run) {
  // A missing flash file reads as an empty vector. That goes to the size branch below whenever the
  // image is not empty.
  std::ifstream f(run.flash_path, std::ios::binary);
  const std::vector<uint8_t> flash((std::istreambuf_iterator<char>(f)), {});
  CHexSource hex;
  hex.LoadPath(run.hex_path);
  const ImageResult range = hex.BuildImage();
  const std::vector<uint8_t> image = hex.FlashImage().Bytes();

  const bool flash_ok = flash == image;
  std::string difference;
  bool differs_in_range = false;
  uint64_t first_in_range = 0;
  // Bytes are compared one by one only when the sizes match, with index i standing for address
  // kImageBase plus i.
  if (!flash_ok && flash.size() == image.size()) {
    const uint64_t from = range.start, to = from + range.length;
    for (size_t i = 0; i < image.size(); ++i) {
      if (flash[i] == image[i]) continue;
      const uint64_t at = kImageBase + uint64_t{i};
      if (difference.empty()) difference = "first difference at " + Hex32(at);
      // The loop stops at the first wrong byte inside the verified range. Wrong bytes only outside
      // it leave differs_in_range false.
      if (at >= from && at < to) {
        differs_in_range = true;
        first_in_range = at;
        difference += ", inside the verified range at " + Hex32(at);
        break;
      }
    }
    if (!differs_in_range) difference += ", none inside the verified range";
  } else if (!flash_ok) {
    difference = "flash file has " + std::to_string(flash.size()) + " bytes";
  }

  const std::string last = test::LastLine(run.out);
  const char* ok_line = run.plan.no_start ? texts::kVerifiedNoStart : texts::kVerified;
  // Only the first failure is kept, so the order of the checks below decides which reason a broken
  // run reports.
  auto fail = [&](Verdict v, const std::string& why) {
    if (run.verdict == Verdict::Held) {
      run.verdict = v;
      run.why = why;
    }
  };

  // Stderr also carries the file's problems, the warning that it is sent
  // as it stands and the line naming the device opened; any other line
  // there is an error.
  bool error_line = false;
  std::istringstream err_lines(run.err);
  for (std::string line; std::getline(err_lines, line);) {
    // Each rfind with position 0 is a prefix test. Lines that start with the file's path and a
    // colon, with "… and ", with the CLI warning prefix or with "Opened " are reports; any other
    // line is an error.
    const bool report =
        line.rfind(run.hex_path + ":", 0) == 0 || line.rfind("\u2026 and ", 0) == 0 ||
        line.rfind("halvor-cli: warning: ", 0) == 0 || line.rfind("Opened ", 0) == 0;
    if (!report) error_line = true;
  }
  // Exit 0 needs a flash equal to the image, the verified last line that matches no_start, and no
  // error line. A non-zero exit must leave at least one error line.
  if (run.code == 0) {
    if (!flash_ok) fail(Verdict::FalseSuccess, "exit 0 but the flash differs: " + difference);
    if (last != ok_line) fail(Verdict::FalseSuccess, "exit 0 but the last line is '" + last + "'");
    if (error_line) fail(Verdict::Unexpected, "exit 0 with an error line");
  } else if (!error_line) {
    fail(Verdict::Unexpected, "exit " + std::to_string(run.code) + " without an error line");
  }

  const std::string got = "exit " + std::to_string(run.code) + ", last line '" + last + "'";
  const std::string wanted = std::string(" where the plan leads to ") + ExpectText(run.plan.expect);
  switch (run.plan.expect) {
    case Expect::Verified:
      // A Verified plan also accepts exit 1, but only after a planned corrupt write that printed
      // the verify-failed line. The flash must then differ inside the verified range, and the
      // first reported range must hold the lowest wrong byte.
      if (run.code == 0) break;
      if (run.code == 1 && run.plan.corrupt_write &&
          run.out.find(std::string(texts::kVerifyFailed) + "\n") != std::string::npos) {
        if (!differs_in_range) {
          fail(Verdict::Unexpected, "verification failed over a flash equal to the image in range");
        } else if (!FirstRangeHolds(run.out, first_in_range)) {
          fail(Verdict::Unexpected, "the first 'Differs at' line does not hold " +
                                        Hex32(first_in_range) + ", the lowest wrong byte");
        }
        break;
      }
      fail(Verdict::Unexpected, got + wanted + (flash_ok ? "" : "; " + difference));
      break;
    // A device that was not found or was denied must end with exit 3 or 6, nothing at all on
    // stdout, and the matching phrase on stderr.
    case Expect::NotFound:
      if (run.code != 3 || !run.out.empty() || run.err.find("is not found") == std::string::npos) {
        fail(Verdict::Unexpected, got + wanted);
      }
      break;
    case Expect::Denied:
      if (run.code != 6 || !run.out.empty() ||
          run.err.find("permission denied") == std::string::npos) {
        fail(Verdict::Unexpected, got + wanted);
      }
      break;
    // No response is judged by exit 4 together with the no-response text as the last stdout line.
    case Expect::NoResponse:
      if (run.code != 4 || last != texts::kNoResponse) fail(Verdict::Unexpected, got + wanted);
      break;
    case Expect::Gone:
      if (run.code != 5 || run.err.find("went away") == std::string::npos) {
        fail(Verdict::Unexpected, got + wanted);
      }
      break;
  }
}

// Copies the file under its seed and run number so that it outlives the work directory. If
// creating or copying fails, it returns the work path instead, which main deletes at the end.
std::string KeepFile(const Run& run, const std::string& keepDir) {
  std::error_code ec;
  fs::create_directories(keepDir, ec);
  const std::string path =
      keepDir + "/soak-" + std::to_string(run.seed) + "-" + std::to_string(run.number) + ".hex";
  fs::copy_file(run.hex_path, path, fs::copy_options::overwrite_existing, ec);
  return ec ? run.hex_path : path;
}

// The replay line carries the speed because Prepare derives the plan's clock and verify budget
// from it. Without the speed, a replay could plan differently.
void Report(std::ostream& os, const Run& run, const Options& o, const std::string& kept) {
  static constexpr const char* kVerdicts[] = {"held", "UNEXPECTED", "FALSE SUCCESS", "HANG"};
  os << kVerdicts[static_cast<int>(run.verdict)] << ": run " << run.number << " of seed "
     << run.seed << (run.why.empty() ? "" : ": " + run.why) << "\n"
     << "  replay: halvor-soak --replay " << run.seed << ":" << run.number << " --speed " << o.speed
     << "\n"
     << "  file: " << kept << " (" << run.hex.Describe() << ")\n"
     << "  " << run.plan.Describe() << "\n";
  // A hung run has no exit code or output yet, so these are printed only for other verdicts.
  // Stdout lines are prefixed with "|" and stderr lines with "!".
  if (run.verdict != Verdict::Hang) {
    os << "  exit " << run.code << " after " << run.seconds << " s\n";
    std::istringstream out(run.out), err(run.err);
    for (std::string line; std::getline(out, line);) os << "  | " << line << "\n";
    for (std::string line; std::getline(err, line);) os << "  ! " << line << "\n";
  }
}

struct Totals {
  uint32_t runs = 0, fault_free = 0, fault_free_ok = 0;
  std::map<int, uint32_t> by_code;
  std::map<std::string, uint32_t> by_kind;
  std::map<std::string, uint32_t> by_expect;
  uint32_t unexpected = 0, false_successes = 0, hangs = 0;
  double slowest = 0;

  // Faults are counted by kind name, and a run with several faults of one kind adds each of them.
  void Add(const Run& run) {
    ++runs;
    ++by_code[run.code];
    ++by_expect[ExpectText(run.plan.expect)];
    for (const SimFault& f : run.plan.faults) ++by_kind[SimFaultName(f.kind)];
    // A run counts as verified and fault-free only if it had no planned faults, exited 0 and held.
    if (run.plan.faults.empty()) {
      ++fault_free;
      if (run.code == 0 && run.verdict == Verdict::Held) ++fault_free_ok;
    }
    if (run.verdict == Verdict::Unexpected) ++unexpected;
    if (run.verdict == Verdict::FalseSuccess) ++false_successes;
    slowest = std::max(slowest, run.seconds);
  }
};

// Malformed SEED:RUN text that stoull or stoul reject ends with exit 2 before anything runs.
int Replay(const Options& o, const std::string& workDir) {
  const size_t colon = o.replay.find(':');
  Run run;
  try {
    run.seed = std::stoull(o.replay.substr(0, colon));
    run.number = static_cast<uint32_t>(std::stoul(o.replay.substr(colon + 1)));
  } catch (const std::exception&) {
    std::cerr << "halvor-soak: --replay takes SEED:RUN\n";
    return 2;
  }
  // A replay uses job id 0 for its file names, and its checksum figure is measured afresh on this
  // machine.
  Prepare(run, o.speed, ChecksumMsPerMiB(), workDir, 0);
  Execute(run);
  Check(run);
  const std::string kept = KeepFile(run, o.keep_dir);
  Report(std::cout, run, o, kept);
  // The process exit is 0 only when the replayed run held.
  return run.verdict == Verdict::Held ? 0 : 1;
}

int Soak(const Options& o, const std::string& workDir) {
  std::cout << "halvor-soak: seed " << o.seed << ", " << o.runs << " runs, clock speed " << o.speed
            << ", " << o.jobs << " job(s)" << std::endl;
  const auto start = std::chrono::steady_clock::now();
  std::mutex mutex;  // totals and output
  Totals totals;
  // Run numbers are handed out atomically, so every number below runs goes to exactly one job.
  std::atomic<uint32_t> next{0};
  // The checksum is measured once, before the jobs start, so every run plans with the same figure.
  const double checksum_ms = ChecksumMsPerMiB();
  std::cout << "  the checksum takes " << checksum_ms << " ms per MiB here" << std::endl;
  // Progress is printed every twentieth of the runs, but at least every 10 runs: 1000 runs print
  // every 50, and 100 runs print every 10.
  const uint32_t progress_every = std::max<uint32_t>(10, o.runs / 20);

  auto job = [&](unsigned id) {
    for (uint32_t n = next++; n < o.runs; n = next++) {
      // The run is shared with the task, so a hung thread that is never joined still holds a live
      // Run.
      auto run = std::make_shared<Run>();
      run->seed = o.seed;
      run->number = n;
      Prepare(*run, o.speed, checksum_ms, workDir, id);
      // The run goes on a thread of its own so that a hang is caught and
      // reported with everything needed to replay it.
      std::packaged_task<void()> task([run] { Execute(*run); });
      auto done = task.get_future();
      std::thread runner(std::move(task));
      // The wait is in real time, whatever the simulated clock speed is.
      if (done.wait_for(std::chrono::duration<double>(o.hang_seconds)) !=
          std::future_status::ready) {
        // The lock keeps the hang report from interleaving with other jobs' output before the
        // process ends.
        std::lock_guard lock(mutex);
        run->verdict = Verdict::Hang;
        run->why = "still running after " + std::to_string(o.hang_seconds) + " s";
        Report(std::cout, *run, o, KeepFile(*run, o.keep_dir));
        std::cout << "halvor-soak: giving up on the hung run" << std::endl;
        std::_Exit(1);  // the hung thread cannot be joined
      }
      runner.join();
      // Check runs outside the lock so that jobs can check in parallel. Only the totals and the
      // output are serialised.
      Check(*run);
      std::lock_guard lock(mutex);
      totals.Add(*run);
      if (run->verdict != Verdict::Held) {
        Report(std::cout, *run, o, KeepFile(*run, o.keep_dir));
      } else if (o.verbose) {
        std::cout << "run " << n << ": exit " << run->code << ", " << run->seconds << " s, "
                  << run->plan.Describe() << "\n";
      }
      // The progress count follows completed runs, in the order they finish across all jobs.
      if (totals.runs % progress_every == 0) {
        std::cout << "  " << totals.runs << "/" << o.runs << " runs, "
                  << totals.unexpected + totals.false_successes << " broken" << std::endl;
      }
    }
  };
  std::vector<std::thread> jobs;
  for (unsigned i = 0; i < o.jobs; ++i) jobs.emplace_back(job, i);
  for (std::thread& t : jobs) t.join();

  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "\nsummary (seed " << o.seed << ")\n"
            << "  runs:              " << totals.runs << "\n"
            << "  successes:         " << totals.by_code[0] << "\n"
            << "  failures by exit:";
  // by_code is an ordered map, so the exit codes print in ascending order.
  for (const auto& [code, count] : totals.by_code) {
    if (code != 0) std::cout << " " << code << "=" << count;
  }
  std::cout << "\n  fault-free runs:   " << totals.fault_free << " (" << totals.fault_free_ok
            << " verified)\n"
            << "  faults by kind:   ";
  // Every fault kind is listed, even one with a count of zero.
  for (int i = 0; i < kFaultKinds; ++i) {
    const char* name = SimFaultName(KindAt(i));
    std::cout << " " << name << "=" << totals.by_kind[name];
  }
  std::cout << "\n  runs by expected end:\n";
  for (const auto& [what, count] : totals.by_expect)
    std::cout << "    " << count << "  " << what << "\n";
  std::cout << "  unexpected ends:   " << totals.unexpected << "\n"
            << "  false successes:   " << totals.false_successes << "\n"
            << "  hangs:             " << totals.hangs << "\n"
            << "  slowest run:       " << totals.slowest << " s\n"
            << "  wall time:         " << wall << " s" << std::endl;
  bool every_kind = true;
  for (int i = 0; i < kFaultKinds; ++i) every_kind &= totals.by_kind[SimFaultName(KindAt(i))] > 0;
  // Fault coverage is required only when there are at least kFaultKinds runs, enough for each
  // forced kind to get its own run.
  if (!every_kind && o.runs >= kFaultKinds) {
    std::cout << "halvor-soak: not every fault kind was used" << std::endl;
    return 1;
  }
  // Any unexpected end, false success or hang makes the soak exit 1.
  const bool broken = totals.unexpected + totals.false_successes + totals.hangs > 0;
  if (broken) std::cout << "halvor-soak: the invariant broke; replay the runs above" << std::endl;
  return broken ? 1 : 0;
}

}  // namespace
}  // namespace halvor::soak

int main(int argc, char** argv) {
  using halvor::soak::Options;
  Options o;
  CLI::App app{"Randomized program runs against the simulated bootloader.", "halvor-soak"};
  app.add_option("--runs", o.runs, "Number of runs")->check(CLI::PositiveNumber);
  app.add_option("--seed", o.seed, "Seed of the whole soak");
  app.add_option("--speed", o.speed, "Speed factor of the simulated clock")
      ->check(CLI::Range(1.0, 10000.0));
  app.add_option("--jobs", o.jobs, "Runs at the same time")->check(CLI::Range(1, 64));
  app.add_option("--hang-seconds", o.hang_seconds, "Real time after which a run counts as hung")
      ->check(CLI::PositiveNumber);
  app.add_option("--replay", o.replay, "Run one run of a soak again, SEED:RUN, and show it all");
  app.add_option("--keep-dir", o.keep_dir, "Where the files of broken runs are kept");
  app.add_flag("--verbose", o.verbose, "One line per run");
  // Bad options or --help make this macro return from main before any work starts.
  CLI11_PARSE(app, argc, argv);

  namespace fs = std::filesystem;
  // The work directory is named after the process id, so concurrent soaks never share their
  // per-job files.
  const fs::path work = fs::temp_directory_path() / ("halvor-soak-" + std::to_string(getpid()));
  fs::create_directories(work);
  // The default keep directory lies outside the work directory, so kept files survive the removal
  // at the end.
  if (o.keep_dir.empty()) o.keep_dir = (fs::temp_directory_path() / "halvor-soak-kept").string();
  const int code = o.replay.empty() ? halvor::soak::Soak(o, work.string())
                                    : halvor::soak::Replay(o, work.string());
  std::error_code ignored;
  // A hung run ends the process in Soak through _Exit, so this cleanup is skipped in that case.
  fs::remove_all(work, ignored);
  return code;
}
