#!/usr/bin/env bash
# Takes the window's screenshots in docs/ against the simulated bootloader,
# on a virtual X server with a window manager, clicking as an operator would:
#   docs/screenshot.png         a verified run of examples/demo.hex
#   docs/screenshot-refused.png a file with problems, loaded and not programmed
#   docs/screenshot-scale2.png  the verified run at QT_SCALE_FACTOR=2
#   docs/screenshot-font.png    the verified run with a larger default font
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default build/, as ./test builds it)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
halvor="$build/app/halvor"
"$root/scripts/install-packages.sh" "$root/scripts/packages-screenshots.txt"
[[ -x "$halvor" ]] || { echo "scripts/screenshots.sh: $halvor not built (run ./test)" >&2; exit 2; }

work="$(mktemp -d)"
display=":$((90 + RANDOM % 100))"
# The window of the run in progress; only windows this script started are
# ended, never an operator's own demo.
app=""
cleanup() {
  [[ -n "$app" ]] && kill "$app" 2>/dev/null || true
  [[ -n "${wm:-}" ]] && kill "$wm" 2>/dev/null || true
  [[ -n "${xvfb:-}" ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY="$display"
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm=$!
sleep 1

# A file whose third data record's checksum is one digit off.
broken="$work/broken.hex"
awk 'NR == 4 { $0 = substr($0, 1, length($0) - 1) (substr($0, length($0)) == "0" ? "1" : "0") } 1' \
  "$root/examples/demo.hex" >"$broken"

# Waits for the window, then clicks the buttons in the order given: the
# buttons sit in one row at the top, at these fractions of the width.
window_id() {
  for _ in $(seq 100); do
    id=$(xdotool search --name 'Bootloader Application' 2>/dev/null | head -1) || true
    [[ -n "$id" ]] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "scripts/screenshots.sh: the window did not appear" >&2
  exit 1
}
click() {  # WINDOW FRACTION_OF_WIDTH
  local w h
  eval "$(xdotool getwindowgeometry --shell "$1")"
  w=$WIDTH
  h=$HEIGHT
  xdotool mousemove --window "$1" "$(awk -v w="$w" -v f="$2" 'BEGIN { printf "%d", w * f }')" \
    "$(awk -v h="$h" 'BEGIN { printf "%d", h * 0.11 }')" click 1
}
shoot() {  # WINDOW OUTPUT
  sleep 0.5
  # The frame with its title, as the window manager draws it.
  local frame
  frame=$(xwininfo -id "$1" -children | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')
  import -window "$frame" "$2"
  echo "wrote $2" >&2
}
# Connect, Load Hex File through its dialog (the name typed, as an operator
# would), Program.
run() {  # OUTPUT FILE [ENV...]
  local out="$1" file="$2"
  shift 2
  env "$@" "$halvor" --simulate >/dev/null 2>&1 &
  app=$!
  local id
  id=$(window_id)
  sleep 1
  click "$id" 0.15  # Connect
  sleep 2           # the simulated device answers after a few version requests
  click "$id" 0.5   # Load Hex File
  sleep 1.5
  xdotool type --delay 20 "$file"
  xdotool key Return
  sleep 1
  click "$id" 0.85  # Program
  sleep 4           # erase, batches, verification, start; or the refusal
  shoot "$id" "$out"
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
}

export XDG_CONFIG_HOME="$work/config"  # the last folder stays the screenshot's own
run "$root/docs/screenshot.png" "$root/examples/demo.hex"
run "$root/docs/screenshot-refused.png" "$broken"
run "$root/docs/screenshot-scale2.png" "$root/examples/demo.hex" QT_SCALE_FACTOR=2
run "$root/docs/screenshot-font.png" "$root/examples/demo.hex" QT_FONT_DPI=150
