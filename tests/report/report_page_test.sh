#!/usr/bin/env bash
# `report --html` in headless Chromium: a lot of several stations' audit
# files (with a torn line, a foreign one, a board that fails, a refused
# file and a serial that holds markup) renders; the page's figures are the
# ones --json gives; it holds no script and no markup from the files; and
# it makes a narrow screenshot and an A4 PDF (kept beside the build for a
# look: build/tests/report-page/).
# Usage: report_page_test.sh HALVOR_CLI CHECKER OUTDIR   (exit 77: no Chromium,
# unless HALVOR_REPORT_PAGE_REQUIRED is set)
set -u
cli=$(readlink -f "$1")
checker=$(readlink -f "$2")
out=$3
here=$(cd "$(dirname "$0")" && pwd)
chromium=${HALVOR_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [[ -z $chromium ]]; then
  [[ -n ${HALVOR_REPORT_PAGE_REQUIRED:-} ]] && { echo "FAIL: no Chromium"; exit 1; }
  echo "SKIP: no Chromium (./test --web installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT
cd "$work" || exit 1
mkdir -p "$out"
cp "$here/../../examples/demo.hex" fw.hex
echo ':00000001FF' >old.hex
pin=$(sha256sum fw.hex | cut -c1-64)

# Station 1: four sockets, the third board storing a byte wrongly, three
# times. Station 2: two boards, the second leaving mid-run, then a file that
# is not the released one, and a verify.
for _ in 1 2 3; do
  "$cli" program fw.hex --simulate --sim-devices 4 --sim-fault corrupt-write=1@3 --all -q \
    --audit station-1.jsonl 2>/dev/null
done
"$cli" program fw.hex --simulate --sim-devices 2 --sim-fault vanish-after=3@2 --all -q \
  --audit station-2.jsonl 2>/dev/null
"$cli" program old.hex --simulate -q --audit station-2.jsonl --expect-sha256 "$pin" 2>/dev/null
"$cli" verify fw.hex --simulate -q --audit station-2.jsonl 2>/dev/null
# A record whose serial and path hold markup, a foreign line, a line that is
# no JSON, and a last line cut off as a crash leaves it.
hostile='{"time":"2026-01-02T08:00:00.000Z","host":"<u>station-2</u>","tool":"halvor-cli","command":"program","file":"/fw/<img src=x>.hex","sha256":"'$pin'","device":{"path":"/dev/<script>alert(1)</script>","port":"1-1.9","serial":"<b>S&1</b>"},"result":"verify-failed","exit_code":1,"seconds":2.5,"phase":"verify"}'
echo "$hostile" >>station-2.jsonl
echo '{"event":"log","text":"not a record"}' >>station-1.jsonl
echo 'garbage' >>station-2.jsonl
printf '{"time":"2026-01-02T08:00:01.000Z","tool":"halv' >>station-1.jsonl

"$cli" report station-2.jsonl station-1.jsonl --json >report.json || { echo "FAIL: report --json"; exit 1; }
"$cli" report station-2.jsonl station-1.jsonl --html page.html -q >report.txt ||
  { echo "FAIL: report --html"; exit 1; }

profile=$work/profile
browse() {
  timeout 90 "$chromium" --headless --no-sandbox --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" "$@" "file://$work/page.html" 2>/dev/null
}
browse --dump-dom >dom.html || { echo "FAIL: Chromium did not render the page"; exit 1; }
browse --window-size=360,2400 --screenshot="$out/report-360.png" >/dev/null
browse --window-size=1100,1800 --screenshot="$out/report-wide.png" >/dev/null
browse --no-pdf-header-footer --print-to-pdf="$out/report-a4.pdf" >/dev/null
for f in report-360.png report-wide.png report-a4.pdf; do
  [[ -s $out/$f ]] || { echo "FAIL: Chromium made no $f"; exit 1; }
done
python3 "$checker" report.json report.txt dom.html || exit 1
echo "the page renders with the report's figures (pictures in $out)"
