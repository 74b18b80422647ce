#!/usr/bin/env bash
# halvor-cli --audit-syslog against real daemons of the test's own: a
# journald (in a journal namespace of its own) and an rsyslogd, each in a
# mount namespace of the test's, so that the program finds them where it
# finds the system's (/run/systemd/journal/socket, /dev/log) while the
# machine's own, if any, never see a record. Every record must arrive whole,
# one per board, with a priority that follows its result; a system log that
# is not there costs one line on stderr, never the run or the file record.
# Usage: system_log_test.sh HALVOR_CLI CHECKER   (exit 77: cannot run here)
set -u
cli=$(readlink -f "$1")
checker=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
skip() {
  echo "SKIP: $*"
  exit 77
}

if [[ -z "${HALVOR_SYSLOG_TEST_INSIDE:-}" ]]; then
  [[ $(id -u) -eq 0 ]] || skip "a mount namespace of the test's own needs root"
  command -v unshare >/dev/null || skip "no unshare"
  # A mount namespace whose mounts never reach the machine's: one owned by a
  # user namespace of its own (its shared mounts become slaves: nothing
  # propagates back), which works in a chroot too; else a plain one made
  # private (which a chroot's root, no mount point, refuses).
  for how in "--user --map-root-user --mount --propagation unchanged" \
    "--mount --propagation private"; do
    # shellcheck disable=SC2086
    if unshare $how true 2>/dev/null; then
      HALVOR_SYSLOG_TEST_INSIDE=1 exec unshare $how bash "$0" "$@"
    fi
  done
  skip "no mount namespace of the test's own here (a chroot, whose root is no mount point, allows neither kind)"
fi

# --- Inside the test's own mount namespace from here on.
journald=
for candidate in /lib/systemd/systemd-journald /usr/lib/systemd/systemd-journald; do
  [[ -x $candidate ]] && journald=$candidate && break
done
[[ -n $journald ]] || skip "no systemd-journald (package systemd)"
command -v journalctl >/dev/null || skip "no journalctl"
rsyslogd=$(command -v rsyslogd || echo /usr/sbin/rsyslogd)
[[ -x $rsyslogd ]] || skip "no rsyslogd (package rsyslog)"
[[ -s /etc/machine-id ]] || skip "no /etc/machine-id, which journald needs"

work=$(mktemp -d)
daemons=()
cleanup() {
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null; done
  # Nothing is mounted under the work folder; --one-file-system all the
  # same, so that a removal can never reach into another file system.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Waits (a tenth of a second at a time, 15 s at most) until a command holds.
wait_for() {
  for _ in $(seq 150); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

cd "$work" || exit 1
cp "$here/../../examples/demo.hex" fw.hex
echo ':00000001FF' >old.hex
sha256sum fw.hex >fw.sha256

# /run and the journal's folder private to the namespace: the machine's
# journal, if one runs, is neither seen nor written.
mount -t tmpfs tmpfs /run || skip "cannot mount a tmpfs"
[[ -d /var/log/journal ]] && mount -t tmpfs tmpfs /var/log/journal

# --- The journal -----------------------------------------------------------
namespace=halvortest$$
"$journald" "$namespace" >journald.log 2>&1 &
daemons+=($!)
wait_for test -S "/run/systemd/journal.$namespace/socket" || {
  cat journald.log
  fail "journald did not open its socket"
  exit 1
}
# As a service with LogNamespace= sees it: the namespace's socket where
# the system's is.
mkdir -p /run/systemd/journal
mount --bind "/run/systemd/journal.$namespace" /run/systemd/journal

journal_entries() {
  journalctl --namespace="$namespace" -o json --no-pager SYSLOG_IDENTIFIER=halvor-cli \
    2>/dev/null >journal.json
  [[ $(wc -l <journal.json) -ge $1 ]]
}

# Three boards at once, the second storing a byte wrongly; then a file that
# is not the released one.
"$cli" program fw.hex --simulate --sim-devices 3 --sim-fault corrupt-write=1@2 --all -q \
  --audit audit.jsonl --audit-syslog --expect-sha256 @fw.sha256 2>stderr.txt
code=$?
[[ $code -eq 1 ]] || fail "--all with a failing board exited $code, not 1"
"$cli" program old.hex --simulate -q --audit audit.jsonl --audit-syslog \
  --expect-sha256 @fw.sha256 2>>stderr.txt
code=$?
[[ $code -eq 2 ]] || fail "a refused file exited $code, not 2"
grep -q "system log" stderr.txt && fail "a running journal was said to be missing: $(cat stderr.txt)"
wait_for journal_entries 4 || fail "the journal holds $(wc -l <journal.json) of 4 entries"
python3 "$checker" journal audit.jsonl journal.json || fail "the journal's entries"

kill "${daemons[0]}" && wait "${daemons[0]}"
daemons=()
umount /run/systemd/journal
rm -rf /run/systemd

# --- No system log at all --------------------------------------------------
# /dev without a log socket: the run and its file record go on, and one
# line says what is missing. A /dev of the namespace's own with the few
# nodes the programs use, each bound alone (through the namespace's private
# /run): the machine's /dev as a whole is never mounted anywhere else, so
# nothing done here can reach it.
nodes=/run/halvor-nodes
mkdir "$nodes"
for node in null zero full random urandom tty; do
  touch "$nodes/$node" && mount --bind "/dev/$node" "$nodes/$node"
done
mount -t tmpfs -o mode=755 tmpfs /dev
for node in null zero full random urandom tty; do
  touch "/dev/$node" && mount --bind "$nodes/$node" "/dev/$node"
done
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr

"$cli" program fw.hex --simulate --sim-devices 2 --all -q --audit none.jsonl --audit-syslog \
  2>stderr.txt
code=$?
[[ $code -eq 0 ]] || fail "no system log changed the exit code to $code"
[[ $(wc -l <none.jsonl) -eq 2 ]] || fail "no system log: the file holds $(wc -l <none.jsonl) records"
said=$(grep -c "cannot send the record to the system log" stderr.txt)
[[ $said -eq 1 ]] || fail "no system log was said $said times: $(cat stderr.txt)"

# --- syslog (RFC 5424 over /dev/log) --------------------------------------
mkdir rsyslog-work
cat >rsyslog.conf <<EOF
global(workDirectory="$work/rsyslog-work")
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="/dev/log" UseSpecialParser="off" ParseHostname="on")
template(name="fields" type="list") {
  property(name="syslogseverity") constant(value="\t")
  property(name="syslogfacility") constant(value="\t")
  property(name="app-name") constant(value="\t")
  property(name="msgid") constant(value="\t")
  property(name="structured-data") constant(value="\t")
  property(name="msg") constant(value="\n")
}
if \$app-name == "halvor-cli" then action(type="omfile" file="$work/syslog.txt" template="fields")
EOF
"$rsyslogd" -n -f rsyslog.conf -i "$work/rsyslogd.pid" >rsyslogd.log 2>&1 &
daemons+=($!)
wait_for test -S /dev/log || {
  cat rsyslogd.log
  fail "rsyslogd did not open /dev/log"
  exit 1
}
syslog_lines() { [[ -f syslog.txt && $(wc -l <syslog.txt) -ge $1 ]]; }

"$cli" program fw.hex --simulate --sim-devices 3 --sim-fault vanish-after=2@3 --all -q \
  --audit syslog.jsonl --audit-syslog 2>stderr.txt
code=$?
[[ $code -eq 5 ]] || fail "--all with a board that left exited $code, not 5"
"$cli" verify old.hex --simulate -q --audit syslog.jsonl --audit-syslog \
  --expect-sha256 @fw.sha256 2>>stderr.txt
grep -q "system log" stderr.txt && fail "a running syslog was said to be missing: $(cat stderr.txt)"
wait_for syslog_lines 4 || fail "syslog holds $(wc -l <syslog.txt 2>/dev/null) of 4 entries"
python3 "$checker" syslog syslog.jsonl syslog.txt || fail "the syslog entries"

if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
echo "the journal and syslog took every record whole"
