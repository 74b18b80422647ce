#!/usr/bin/env bash
# halvor.exe clicked through under wine on an Xvfb display of its own, as an
# operator would: xdotool presses the buttons, the caption's system menu and
# its close box; halvor_probe.exe (win/tests/probe.cpp) reads what the window
# shows. Each state is waited for (bounded polls of the log or of a window,
# never fixed sleeps) and photographed into SHOTS.
#
# usage: click_through.sh HALVOR_EXE PROBE_EXE HALVOR_CLI_EXE EXAMPLES SHOTS PREFIX [DIALOG_TEST]
# DIALOG_TEST, when given, is a test program (test_win_dialog.exe) run on
# the same display, with the dialog in its own process.
# PREFIX is a wine prefix of the test's own (made when missing), whose
# desktop is a wine desktop of 800 x 600: wine draws the caption, the system
# menu and the close box there, which a bare X server without a window
# manager would not show, and takes keys. HALVOR_TEST_DISPLAYS: the X
# display numbers to choose a free one from (default 130-139).
set -euo pipefail
exe=$(realpath "$1") probe=$(realpath "$2") cli=$(realpath "$3") examples=$(realpath "$4")
shots=$5
export WINEPREFIX=$(realpath -m "$6") WINEDEBUG=-all LC_ALL=C.UTF-8
dialog_test=${7:+$(realpath "$7")}
unset WINESERVER
mkdir -p "$shots"
shots=$(realpath "$shots")
rm -f "$shots"/*.png
caption="Marivo Bootloader Application V1.2.1"
work=$(mktemp -d /tmp/halvor-click.XXXXXX)
failed=0
ok() { echo "ok:   $*"; }
bad() { echo "FAIL: $*"; failed=1; }
die() { echo "FAIL: $*"; exit 1; }

# A display of our own.
range=${HALVOR_TEST_DISPLAYS:-130-139}
xvfb=""
for n in $(seq "${range%-*}" "${range#*-}"); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  export DISPLAY=":$n"
  for _ in $(seq 100); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if xdotool getdisplaygeometry >/dev/null 2>&1; then break; fi
  kill "$xvfb" 2>/dev/null || true
  xvfb=""
done
[[ -n "$xvfb" ]] || die "no free X display in $range"
echo "display $DISPLAY"

started=()
cleanup() {
  # Everything of this prefix's (its server and programs), then the display.
  wineserver -k 2>/dev/null || true
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  kill "$xvfb" 2>/dev/null || true
  [[ -n "${HALVOR_KEEP_WORK:-}" ]] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-prefix.sh"
halvor_wine_prefix
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f >/dev/null 2>&1
# The desktop is made as the settings say by the next program that starts.
wineserver -k 2>/dev/null || true
wineserver -w
# Wine closes a desktop once no window is left on it, and a program started
# just then may go with it: one window stays up, out of sight, for the run.
wine "$probe" keep-desktop halvor-test-desktop >/dev/null 2>&1 &
started+=($!)

probe() { wine "$probe" "$@"; }
shot() { import -display "$DISPLAY" -window root "$shots/$1.png" && echo "shot: $shots/$1.png"; }
# Clicks at a point of the wine desktop, which with no window manager covers
# the X screen from its top left corner.
# A step that finds nothing to click fails the run and goes on: what follows
# says what else is wrong.
click_at() {
  [[ $# -eq 2 ]] || { bad "nothing to click"; return 0; }
  xdotool mousemove --sync "$1" "$2" click 1
}
click_control() { # CAPTION ID
  local point
  point=$(probe point "$1" "$2") || { bad "no control $2 in \"$1\""; return 0; }
  click_at $point
}
start() { # ARGS...: halvor.exe, as Explorer would start it
  wine start /unix "$exe" "$@" >"$work/halvor.out" 2>&1 &
  started+=($!)
}
state_of() { probe state "$caption"; }
# "enabled" or "disabled" and the caption of control ID, from a state listing.
control() { awk -v id="$2" '$1 == "control" && $2 == id { print $8; for (i = 10; i <= NF; ++i) printf "%s%s", $i, (i < NF ? " " : ""); print "" }' <<<"$1"; }
expect_buttons() { # WHAT CONNECT-CAPTION CONNECT LOAD PROGRAM
  local s
  s=$(state_of)
  local got
  got="$(control "$s" 1012 | tr '\n' ' ')/$(control "$s" 1000 | head -n 1)/$(control "$s" 1003 | head -n 1)"
  local want="$3 $2 /$4/$5"
  [[ "$got" == "$want" ]] && ok "$1: buttons $got" || bad "$1: buttons $got, not $want"
}

# A firmware file with a flipped digit in its third line, named in Greek:
# refused before anything is erased, its line named.
broken="$work/χαλασμένο.hex"
awk 'NR == 3 { sub(/.$/, ($0 ~ /0$/ ? "1" : "0")) } { print }' "$examples/demo.hex" >"$broken"

echo "== halvor.exe --simulate examples/demo.hex"
start --simulate "$examples/demo.hex"
probe wait-window "$caption" 30000 || die "no window with the caption \"$caption\""
ok "the window's caption is \"$caption\""
geometry=$(probe geometry "$caption") && ok "the controls where the template puts them" ||
  bad "the controls are not where the template puts them"
echo "$geometry"
log=$(probe wait-log "$caption" "demo.hex loaded successfully" 20000) &&
  ok "the file named on the command line is loaded" || bad "the argument file: log \"$log\""
expect_buttons "at start" Connect enabled disabled disabled
shot 01-start

echo "== Connect"
click_control "$caption" 1012
log=$(probe wait-log "$caption" "Bootloader Firmware Version" 20000) &&
  ok "connected: $(tr '\r\n' '  ' <<<"$log")" || bad "no version line: \"$log\""
[[ "$log" == "Device connected"* ]] && ok "the log was cleared on connecting" ||
  bad "the log does not start with \"Device connected\""
expect_buttons "connected" Disconnect enabled enabled enabled
shot 02-connected

echo "== Program"
click_control "$caption" 1003
log=$(probe wait-log "$caption" "Verification successfull. Starting application" 60000) &&
  ok "programmed and verified" || bad "no verification: \"$log\""
shot 03-verified
# The simulated device leaves on the start command: its removal notice
# disconnects the window.
log=$(probe wait-log "$caption" "Device disconnected" 20000) &&
  ok "the removal notice disconnects" || bad "no disconnection after the start: \"$log\""
expect_buttons "after the device left" Connect enabled disabled disabled
shot 04-device-left

echo "== a broken file, loaded through the Open box, refused before the erase"
# The device is back in its bootloader a little later, as if reset; until
# then Connect finds nothing and says so, and the operator tries again.
connected=0
for _ in $(seq 10); do
  click_control "$caption" 1012
  if probe wait-enabled "$caption" 1000 3000; then connected=1; break; fi
  probe box "Error" 1000 >/dev/null && click_control "Error" 1
  probe gone "Error" 5000 || true
done
[[ $connected -eq 1 ]] || bad "no reconnection: \"$(probe log "$caption")\""
click_control "$caption" 1000
box=$(probe box "Open" 20000) || die "no Open box"
echo "$box" > "$shots/open-box.txt"
grep -q "Hex File (\*.hex)" <<<"$box" && ok "the Open box offers \"Hex File (*.hex)\"" ||
  bad "the Open box's filter: $box"
state=$(state_of)
[[ "$state" == "window disabled"* ]] && ok "the window is disabled while the Open box is up" ||
  bad "the window stays enabled under the Open box"
shot 05-open-box
probe set-file "Open" "Z:${broken//\//\\}" || bad "cannot name the file in the Open box"
click_control "Open" 1
log=$(probe wait-log "$caption" "χαλασμένο.hex loaded successfully" 20000) &&
  ok "the Greek name loads" || bad "the broken file did not load: \"$log\""
click_control "$caption" 1003
log=$(probe wait-log "$caption" "was not programmed" 20000) &&
  ok "refused: $(grep -a 'χαλασμένο.hex:3' <<<"$log" | head -n 1 | tr -d '\r')" ||
  bad "not refused: \"$log\""
grep -aq "χαλασμένο.hex:3:" <<<"$log" && ok "the refusal names line 3" || bad "no line 3 in the log"
grep -aq "Flash Erased" <<<"${log##*Device connected}" && bad "the device was erased" ||
  ok "nothing was erased"
shot 06-refused

echo "== About, from the system menu"
click_at $(probe hit-point "$caption" 3)
click_at $(probe menu-last-point 10000)
box=$(probe box "About Quentar" 10000) && ok "the About box is up" || bad "no About box"
grep -q "Quentar Version 1.0" <<<"$box" && ok "it says \"Quentar Version 1.0\"" || bad "About box: $box"
geometry=$(probe geometry "About Quentar") && ok "the About box's controls where its template puts them" ||
  bad "the About box's controls are not where its template puts them"
echo "$geometry"
shot 07-about
click_control "About Quentar" 1
probe gone "About Quentar" 10000 && ok "OK closes it" || bad "the About box stays"

echo "== the exit question, on Esc and from the close box"
click_at $(probe hit-point "$caption" 2)
xdotool key Escape
box=$(probe box "Exit" 10000) && ok "Esc asks" || bad "no exit question on Esc"
grep -q "Confirm Exit?" <<<"$box" && ok "\"Confirm Exit?\"" || bad "the exit question: $box"
[[ "$(state_of)" == "window disabled"* ]] && ok "the window is disabled while asking" ||
  bad "the window stays enabled under the exit question"
shot 08-exit-question
click_control "Exit" 7
probe gone "Exit" 10000 || bad "No does not close the question"
probe wait-window "$caption" 1000 && ok "No leaves the window open" || bad "No closed the window"
click_at $(probe hit-point "$caption" 20)
probe box "Exit" 10000 >/dev/null && ok "the close box asks" || bad "no exit question from the close box"
click_control "Exit" 6
probe gone "$caption" 10000 && ok "Yes ends the program" || bad "Yes left the window open"

echo "== Disconnect in the middle of a run asks first, and says what the flash is left with"
# The device answers the second version request, then lets every erase
# request wait far longer than the run waits for it: the run stays in its
# erase while the question is up.
start --simulate --sim-fault boot-after=1 --sim-fault late-reply=3:30000 \
  --sim-fault late-reply=4:30000 --sim-fault late-reply=5:30000 "$examples/demo.hex"
probe wait-window "$caption" 30000 || die "no window"
click_control "$caption" 1012
probe wait-enabled "$caption" 1003 20000 || bad "not connected: \"$(probe log "$caption")\""
click_control "$caption" 1003
click_control "$caption" 1012
box=$(probe box "Disconnect" 10000) && ok "asked" || bad "no question on Disconnect mid-run"
grep -q "Programming is in progress. Disconnect?" <<<"$box" &&
  ok "\"Programming is in progress. Disconnect?\"" || bad "the question: $box"
[[ "$(state_of)" == "window enabled"* ]] && ok "the window stays usable while it asks" ||
  bad "the question disables the window"
shot 09-disconnect-question
click_control "Disconnect" 6
log=$(probe wait-log "$caption" "Device disconnected" 10000) || bad "not disconnected: \"$log\""
grep -aq "Programming stopped during the erase: the flash may be erased" <<<"$log" &&
  ok "the log says what the flash is left with" || bad "no flash-state line: \"$log\""
expect_buttons "disconnected mid-run" Connect enabled disabled disabled
click_at $(probe hit-point "$caption" 20)
probe box "Exit" 10000 >/dev/null && click_control "Exit" 6
probe gone "$caption" 10000 || bad "the window did not end"

echo "== the device is not there: its box leaves the window usable"
start --simulate --sim-fault arrive-after=3600000
probe wait-window "$caption" 30000 || die "no window"
click_control "$caption" 1012
box=$(probe box "Error" 20000) || bad "no device-not-found box"
grep -q "USB Device with VID= 0x7A31 and PID= 0x5 is not found" <<<"$box" &&
  ok "\"USB Device with VID= 0x7A31 and PID= 0x5 is not found\"" || bad "the box: $box"
[[ "$(state_of)" == "window enabled"* ]] && ok "the window stays enabled" ||
  bad "the box disables the window"
shot 10-not-found
click_control "Error" 1
probe gone "Error" 10000 || bad "OK does not close the box"
click_at $(probe hit-point "$caption" 20)
probe box "Exit" 10000 >/dev/null && click_control "Exit" 6
probe gone "$caption" 10000 || bad "the window did not end"

echo "== a mistake on the command line, and --help, in a message box"
start --sim-devices 99 --simulate
box=$(probe box "Halvor" 30000) || bad "no box for a bad option"
grep -q "halvor: " <<<"$box" && ok "said: $(grep -o 'halvor: [^|]*' <<<"$box" | head -n 1)" ||
  bad "the box: $box"
shot 11-option-error
click_control "Halvor" 1
probe gone "Halvor" 10000 || bad "the box stays"
start --help
box=$(probe box "Halvor" 30000) || bad "no box for --help"
grep -q "usage: halvor" <<<"$box" && grep -q -- "--simulate" <<<"$box" &&
  ok "--help is said in a box" || bad "the help box: $box"
click_control "Halvor" 1
probe gone "Halvor" 10000 || bad "the help box stays"

echo "== halvor-cli.exe started from Explorer, with no arguments"
# As Explorer starts it: a console of its own and none of the test's
# handles (wine's start would hand it the test's standard input).
probe start-console "$(winepath -w "$cli")" || bad "halvor-cli.exe did not start"
# Its console is read once it has said its piece (its caption names it
# then): a reader attached before would be a second program on the console.
probe wait-window halvor-cli 30000 || bad "no console window captioned halvor-cli"
text=$(probe console-text halvor-cli.exe 10000) || bad "no console of halvor-cli.exe"
echo "$text" | sed 's/^/  | /'
grep -q "double-click halvor.exe" <<<"$text" && ok "it says what it is and names halvor.exe" ||
  bad "it does not name halvor.exe"
shot 12-cli-from-explorer
probe gone-process halvor-cli.exe 1000 && bad "it did not wait for a key"
click_at $(probe console-point halvor-cli.exe)
xdotool key space
probe gone-process halvor-cli.exe 10000 && ok "it waits for a key, and a key closes it" ||
  bad "it did not end on a key"

if [[ -n "$dialog_test" ]]; then
  echo "== the dialog in the test's own process: drops, the log's length"
  wine "$dialog_test" && ok "$(basename "$dialog_test")" || bad "$(basename "$dialog_test")"
fi

echo "window click-through: $([[ $failed -eq 0 ]] && echo passed || echo FAILED)"
exit $failed
