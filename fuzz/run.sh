#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, into build-fuzz/, apart
# from the main build) and runs each for a while over its corpus.
# Usage: fuzz/run.sh SECONDS [TARGET...]      (all targets when none is named)
# New inputs go to build-fuzz/corpus/TARGET (the seeds in fuzz/corpus stay as
# they are); anything found is kept in build-fuzz/findings/TARGET/ and makes the
# script exit non-zero.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"

if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds="$1"
shift
targets=("$@")
((${#targets[@]})) || targets=(fuzz_frame_decoder fuzz_hex_image fuzz_program_batches fuzz_elf_reader)

# Longest input per target: a few reports of frames; hex files long enough for
# several full batches (longer ones only slow every pass over the file); ELF
# files with room for a few headers, tables and sections.
declare -A max_len=([fuzz_frame_decoder]=1024 [fuzz_hex_image]=4096 [fuzz_program_batches]=4096
                   [fuzz_elf_reader]=4096)

if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang++ not found; ./test installs it (scripts/packages.txt)" >&2
  exit 2
fi
(cd "$root" && cmake --preset fuzz >&2 && cmake --build --preset fuzz >&2)

status=0
for t in "${targets[@]}"; do
  [[ -n "${max_len[$t]:-}" ]] || { echo "fuzz/run.sh: unknown target $t" >&2; exit 2; }
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  log="$build/$t.log"
  # The working corpus comes first, so libFuzzer adds new inputs there and
  # only reads the seeds.
  rc=0
  "$build/fuzz/$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
    "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  found=$(find "$build/findings/$t" -type f | wc -l)
  rate='?'
  [[ "${runs:-}" =~ ^[0-9]+$ && "${took:-}" =~ ^[0-9]+$ ]] && rate=$((runs / (took > 0 ? took : 1)))
  echo "$t: ${runs:-?} executions in ${took:-?} s ($rate a second), exit $rc, findings kept: $found"
  if ((rc != 0)); then
    status=1
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$log" | head -20 >&2 || true
    echo "full log: $log" >&2
  fi
done
exit "$status"
