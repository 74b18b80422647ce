# Helpers of the device tests' cases (sourced by guest.sh). Each case is a
# few runs of the real programs and the checks on what they left; it ends
# with one line in the results file: "PASS what" or "FAIL what: why".
# The programs a person runs run as the test's ordinary user; the virtual
# boards (halvor-sim-device) run as root, as `sudo` would run them.

t=/tmp/cases       # the cases' own files, in the guest's memory
mkdir -p "$t" && chmod 1777 "$t"

uptime_s() { cut -d' ' -f1 /proc/uptime; }
seconds_since() { awk -v a="$1" -v b="$(uptime_s)" 'BEGIN { printf "%.2f", b - a }'; }

# --- verdicts ---------------------------------------------------------------
case_name="" case_problems="" case_files=""
begin() {
  case_name=$1 case_problems="" case_files=""
  echo "=== $case_name (at $(uptime_s) s)"
}
# want WHAT COMMAND...: the case fails, saying WHAT, when COMMAND fails.
want() {
  what=$1
  shift
  "$@" || case_problems="$case_problems${case_problems:+; }$what"
}
# The files of a run, shown in the log when the case fails.
keep() { case_files="$case_files $*"; }
verdict() {
  if [ -z "$case_problems" ]; then
    echo "PASS $case_name" >>"$results"
    echo "  pass"
  else
    echo "FAIL $case_name: $case_problems" >>"$results"
    echo "  FAIL: $case_problems"
    for f in $case_files; do
      [ -f "$f" ] || continue
      echo "  --- $f"
      sed -n '1,40p' "$f" | sed 's/^/  | /'
    done
  fi
}
# Records a measured figure for the report (docs/performance.md).
figure() { echo "$*" >>"$figures"; echo "  figure: $*"; }

# --- the user ---------------------------------------------------------------
home=/tmp/home
mkdir -p "$home" && chown "$test_uid:$test_gid" "$home"
runtime=/tmp/runtime-$test_uid
mkdir -p "$runtime" && chown "$test_uid:$test_gid" "$runtime" && chmod 700 "$runtime"
plugdev=$(getent group plugdev | cut -d: -f3)
groups=""  # the user's groups: none until the rule's group is given

# The command line that runs a program as the user, with a clean
# environment and the user's groups.
user_command() {
  if [ -n "$groups" ]; then g="--groups=$groups"; else g="--clear-groups"; fi
  echo setpriv --reuid="$test_uid" --regid="$test_gid" "$g" -- \
    env -i PATH=/usr/bin:/bin HOME="$home" LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$runtime" \
    DISPLAY="${DISPLAY:-}" WINEPREFIX="${WINEPREFIX:-}" WINELOADER="${WINELOADER:-}" WINEDEBUG=-all
}
# run_user NAME PROGRAM ARGS...: as the user; NAME.out, NAME.err, and the
# exit code in $rc.
run_user() {
  name=$1
  shift
  began=$(uptime_s)
  timeout 300 $(user_command) "$@" >"$t/$name.out" 2>"$t/$name.err" </dev/null
  rc=$?
  keep "$t/$name.out" "$t/$name.err"
  echo "  $name: exit $rc after $(seconds_since "$began") s" >&2
}
# run_user_bg NAME ARGS...: the same in the background, its pid in $bg_pid.
run_user_bg() {
  name=$1
  shift
  timeout 300 $(user_command) "$@" >"$t/$name.out" 2>"$t/$name.err" </dev/null &
  bg_pid=$!
  keep "$t/$name.out" "$t/$name.err"
}
# wait_bg PID SECONDS: its exit code in $rc; one that has not ended by then
# is ended with SIGTERM.
wait_bg() {
  for _ in $(seq $(($2 * 10))); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && kill -TERM "$1"
  wait "$1"
  rc=$?
}

# --- virtual boards ---------------------------------------------------------
# board_start NAME ARGS...: halvor-sim-device in the background (as root);
# its lines in NAME.dev.
board_start() {
  name=$1
  shift
  "$sim_device" "$@" >"$t/$name.dev" 2>&1 </dev/null &
  echo $! >"$t/$name.pid"
  keep "$t/$name.dev"
}
# The hidraw node of the HID device with this serial number, if any.
node_of() {
  for d in /sys/class/hidraw/*; do
    grep -qx "HID_UNIQ=$1" "$d/device/uevent" 2>/dev/null && echo "/dev/${d##*/}" && return
  done
}
# board_ready NAME: waits until the board is on the bus and the host has
# made its node, with the rules applied; the node in $node. False when that
# did not happen within 20 s.
board_ready() {
  node=""
  for _ in $(seq 200); do
    serial=$(sed -n 's/.* is on the bus.*serial \(.*\))$/\1/p' "$t/$1.dev" 2>/dev/null | head -1)
    [ -n "$serial" ] && node=$(node_of "$serial")
    if [ -n "$node" ]; then
      udevadm settle --timeout=5 2>/dev/null
      return 0
    fi
    sleep 0.1
  done
  echo "  board $1 did not come on the bus"
  return 1
}
board_up() { board_start "$@" && board_ready "$1"; }
# board_end NAME [SECONDS]: waits for the board's program to end (default
# 20 s); its exit code in $board_rc, 124 when it did not end.
board_end() {
  pid=$(cat "$t/$1.pid")
  for _ in $(seq $((${2:-20} * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    wait "$pid"
    board_rc=124
  else
    wait "$pid"
    board_rc=$?
  fi
}
# board_stop NAME: SIGTERM, as a person ends it, then board_end.
board_stop() {
  pid=$(cat "$t/$1.pid")
  kill -TERM "$pid" 2>/dev/null
  board_end "$1" 10
}

# --- checks -----------------------------------------------------------------
has() { grep -q -- "$2" "$1"; }
lacks() { ! grep -q -- "$2" "$1"; }
lines() { [ "$(grep -c -- "$2" "$1")" = "$3" ]; }
same_file() { cmp -s "$1" "$2"; }
