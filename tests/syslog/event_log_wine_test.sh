#!/usr/bin/env bash
# halvor-cli.exe --audit-syslog under wine: each board's record goes to the
# Event Log by ReportEvent, one call per board, an error for the board that
# failed. Wine keeps no event log to read back; it shows each entry on its
# "eventlog" debug channel, which is what this reads.
# Usage: event_log_wine_test.sh HALVOR_CLI_UNDER_WINE DEMO_HEX
set -u
cli=$1
work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT
cp "$2" "$work/fw.hex"
cd "$work" || exit 1
WINEDEBUG=-all,+eventlog "$cli" program fw.hex --simulate --sim-devices 2 \
  --sim-fault corrupt-write=1@2 --all -q --audit-syslog --audit a.jsonl 2>err.txt
code=$?
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
[[ $code -eq 1 ]] || fail "exit $code, not 1"
[[ $(wc -l <a.jsonl) -eq 2 ]] || fail "the file holds $(wc -l <a.jsonl) records"
grep -q "system log" err.txt && fail "the Event Log was said to be missing"
errors=$(grep -c 'err:eventlog:ReportEventW L"program verify-failed:.*serial SIM0002' err.txt)
infos=$(grep -c 'trace:eventlog:ReportEventW L"program verified:.*serial SIM0001' err.txt)
[[ $errors -eq 1 && $infos -eq 1 ]] || fail "entries: $errors errors, $infos informations"
grep -q 'ReportEventW L"program verified:.*\\r\\n{\\"time\\":' err.txt ||
  fail "an entry does not carry its record"
((failures == 0)) || { head -c 3000 err.txt; exit 1; }
echo "each board's record went to the Event Log"
