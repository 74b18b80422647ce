# The device tests' cases (sourced by guest.sh after lib.sh): halvor-cli,
# the window and halvor-cli.exe under wine, with no --simulate, against
# halvor-sim-device behind the kernel's own HID stacks (uhid + hidraw; a
# USB gadget on the dummy_hcd loopback controller + usbcore + usbhid +
# hidraw), with udevd, its rules and its monitor.

demo=$root/examples/demo.hex
big=$work/fw_256.hex  # 256 KiB of 16-byte records (bench/make_test_hex.py)
erased=$t/erased.bin
head -c 5242880 /dev/zero | tr '\0' '\377' >"$erased"

# What --simulate leaves in flash for FILE (in the guest, as the user):
# FILE.sim.bin beside the case files.
sim_flash() {
  out=$t/$(basename "$1").sim.bin
  [ -f "$out" ] || run_user "sim-$(basename "$1")" "$cli" program "$1" --simulate --sim-flash-out "$out"
  echo "$out"
}

# --- before the modules: the device program's refusals ------------------------
cases_refusals_unloaded() {
  for refusal in "uhid|the uhid module|sudo modprobe uhid" \
    "gadget|the gadget modules|modprobe libcomposite"; do
    kind=${refusal%%|*} rest=${refusal#*|}
    begin "halvor-sim-device --$kind without ${rest%%|*}: one line that says to load it"
    "$sim_device" --$kind >"$t/unloaded-$kind.out" 2>"$t/unloaded-$kind.err"
    board_rc=$?
    keep "$t/unloaded-$kind.err"
    want "exit 1" [ "$board_rc" = 1 ]
    want "one line naming '${rest#*|}'" lines "$t/unloaded-$kind.err" "${rest#*|}" 1
    want "nothing else" [ "$(wc -l <"$t/unloaded-$kind.err")" = 1 ]
    verdict
  done
}

cases_refusals_user() {
  begin "halvor-sim-device as an ordinary user: one line that it needs root, for both transports"
  run_user nonroot-uhid "$sim_device" --uhid
  want "uhid: exit 1" [ "$rc" = 1 ]
  want "uhid: says it needs root" has "$t/nonroot-uhid.err" 'needs root'
  run_user nonroot-gadget "$sim_device" --gadget
  want "gadget: exit 1" [ "$rc" = 1 ]
  want "gadget: says it needs root" has "$t/nonroot-gadget.err" 'needs root'
  verdict
}

# --- access -------------------------------------------------------------------
cases_access_without_rule() {
  for kind in uhid gadget; do
    begin "$kind, no udev rule: the user gets exit 6 and the advice that names the rule"
    board_up norule-$kind --$kind --serial NORULE
    want "the node is root's alone" [ "$(stat -c %U:%a "${node:-/dev/hidraw0}" 2>/dev/null)" = root:600 ]
    run_user norule-$kind-program "$cli" program "$demo"
    want "exit 6" [ "$rc" = 6 ]
    want "names the node and the rule" has "$t/norule-$kind-program.err" "Cannot open $node: permission denied.*70-halvor.rules"
    run_user norule-$kind-doctor "$cli" doctor
    want "doctor: exit 6" [ "$rc" = 6 ]
    want "doctor: prints the rule" has "$t/norule-$kind-doctor.out" 'SUBSYSTEMS=="hid"'
    board_stop norule-$kind
    want "the board ended cleanly on SIGTERM" [ "$board_rc" = 0 ]
    verdict
  done
}

# The rule as packaging/ ships it, in its group variant: the uaccess line
# made a comment and the group line the rule, as docs/devices.md says.
install_group_rule() {
  mkdir -p /run/udev/rules.d
  sed -e 's/^SUBSYSTEM/#SUBSYSTEM/' -e 's/^#\(SUBSYSTEM.*GROUP="plugdev"\)/\1/' \
    "$root/packaging/70-halvor.rules" >/run/udev/rules.d/70-halvor.rules
  udevadm control --reload
  groups=$plugdev
}

cases_access_with_rule() {
  for kind in uhid gadget; do
    begin "$kind, the rule's group variant, the user in its group: the node is the group's and programs"
    board_up rule-$kind --$kind --serial RULE --sim-flash-out "$t/rule-$kind.bin"
    node_mode=$(stat -c %G:%a "${node:-/dev/hidraw0}" 2>/dev/null)
    want "the node is plugdev:660, not $node_mode" [ "$node_mode" = plugdev:660 ]
    run_user rule-$kind-program "$cli" program "$demo" --wait 5
    want "exit 0" [ "$rc" = 0 ]
    want "Verification successfull" has "$t/rule-$kind-program.out" 'Verification successfull'
    board_end rule-$kind
    want "the board left on the start command" has "$t/rule-$kind.dev" 'start command'
    want "its flash is what --simulate leaves" same_file "$t/rule-$kind.bin" "$(sim_flash "$demo")"
    verdict
  done
}

# --- one board through each stack ------------------------------------------------
cases_listing() {
  begin "uhid: list and doctor show the node, no port, the serial"
  board_up list-uhid --uhid --serial U-0042 --stay
  run_user list-uhid "$cli" list
  want "exit 0" [ "$rc" = 0 ]
  want "the line is PATH, IDs, empty port, serial" \
    [ "$(cat "$t/list-uhid.out")" = "$(printf '%s\t7A31:0005\t\tU-0042' "$node")" ]
  run_user doctor-uhid "$cli" doctor
  want "doctor: exit 0" [ "$rc" = 0 ]
  want "doctor: usable" has "$t/doctor-uhid.out" "$node: usable"
  board_stop list-uhid
  verdict

  begin "gadget: list and doctor show the node, port 1-1, the serial"
  board_up list-gadget --gadget dummy_udc.0 --serial G-0042 --stay
  run_user list-gadget "$cli" list
  want "exit 0" [ "$rc" = 0 ]
  want "one line with port 1-1 and the serial" has "$t/list-gadget.out" "$(printf '\t7A31:0005\t1-1\tG-0042')"
  want "one line" [ "$(wc -l <"$t/list-gadget.out")" = 1 ]
  run_user doctor-gadget "$cli" doctor
  want "doctor: exit 0" [ "$rc" = 0 ]
  want "doctor: usable" has "$t/doctor-gadget.out" 'usable'
  board_stop list-gadget
  verdict
}

# program FILE through KIND: verified, its flash as --simulate's; the time
# it took goes to the figures.
program_case() {
  kind=$1 file=$2 label=$3
  begin "$kind: program $label verified, the flash byte for byte what --simulate leaves"
  expect=$(sim_flash "$file")
  board_up prog-$kind-$label --$kind --sim-flash-out "$t/prog-$kind-$label.bin"
  start=$(uptime_s)
  run_user prog-$kind-$label "$cli" program "$file" --trace
  took=$(seconds_since "$start")
  want "exit 0" [ "$rc" = 0 ]
  want "Verification successfull" has "$t/prog-$kind-$label.out" 'Verification successfull. Starting application'
  board_end prog-$kind-$label
  want "the board left on the start command" has "$t/prog-$kind-$label.dev" 'start command'
  want "the flash is --simulate's" same_file "$t/prog-$kind-$label.bin" "$expect"
  verdict
  figure "program $label $kind seconds=$took"
  round_trip "$t/prog-$kind-$label.err" "$kind"
}
# The mean time from a program batch's frame sent to its reply received,
# from the trace (whole milliseconds, so averaged over the run).
round_trip() {
  awk -v kind="$2" '
    / send program / { sent = $2 }
    / receive program / && sent != "" { sum += $2 - sent; n++; sent = "" }
    END { if (n) printf "round-trip %s batches=%d mean_ms=%.3f\n", kind, n, sum / n }' "$1" >>"$figures"
}

cases_program() {
  # demo.hex went through both in the access cases.
  for kind in uhid gadget; do program_case "$kind" "$big" 256KiB; done
  # The same run against --simulate in the guest, for the ratio.
  start=$(uptime_s)
  run_user sim-big-timed "$cli" program "$big" --simulate --trace
  figure "program 256KiB simulate seconds=$(seconds_since "$start")"
  round_trip "$t/sim-big-timed.err" simulate
}

cases_alone() {
  begin "uhid: verify, erase and start alone; the device leaves on start without an error"
  board_up alone --uhid --sim-flash-in "$demo" --sim-flash-out "$t/alone.bin"
  run_user alone-verify "$cli" verify "$demo"
  want "verify: exit 0" [ "$rc" = 0 ]
  want "verify: Verification successfull" has "$t/alone-verify.out" '^Verification successfull$'
  run_user alone-erase "$cli" erase --yes
  want "erase: exit 0" [ "$rc" = 0 ]
  want "erase: Flash Erased" has "$t/alone-erase.out" '^Flash Erased$'
  run_user alone-verify2 "$cli" verify "$demo"
  want "verify after the erase: exit 1" [ "$rc" = 1 ]
  run_user alone-start "$cli" start --json
  want "start: exit 0" [ "$rc" = 0 ]
  want "start: Starting application" has "$t/alone-start.out" '"text":"Starting application"'
  want "start: result started" has "$t/alone-start.out" '"result":"started".*"started":true'
  want "start: no error" lacks "$t/alone-start.out" '"event":"error"'
  want "start: nothing on stderr" [ ! -s "$t/alone-start.err" ]
  board_end alone
  want "the board left on the start command" has "$t/alone.dev" 'start command'
  want "its flash is erased" same_file "$t/alone.bin" "$erased"
  run_user alone-list "$cli" list
  want "list after it left: nothing, exit 3" [ "$rc" = 3 -a ! -s "$t/alone-list.out" ]
  verdict
}

# The pull comes while the run writes its batches: once the run says it
# programs, the board is ended, which takes it off the bus as a pulled cable
# does (uhid: the device destroyed; the gadget: its controller unbound).
pull_mid_program() {  # NAME
  for _ in $(seq 600); do
    grep -q 'Programming' "$t/$1.out" && break
    sleep 0.05
  done
  board_stop "$1"
}

cases_pulled() {
  for kind in uhid gadget; do
    begin "$kind: the cable pulled mid-program: device gone, exit 5, audited with its phase, nothing false"
    board_up pulled-$kind --$kind
    run_user_bg pulled-$kind "$cli" program "$big" --trace --audit "$t/pulled-$kind.audit"
    run=$bg_pid
    pull_mid_program pulled-$kind
    wait_bg "$run" 60
    want "exit 5" [ "$rc" = 5 ]
    want "the device went away" has "$t/pulled-$kind.err" 'the device went away during the operation'
    want "no success" lacks "$t/pulled-$kind.out" 'successfull'
    want "one audit line, device-gone in program" \
      has "$t/pulled-$kind.audit" '"result":"device-gone".*"phase":"program"'
    want "one audit line" [ "$(wc -l <"$t/pulled-$kind.audit")" = 1 ]
    keep "$t/pulled-$kind.audit"
    verdict
  done

  begin "uhid: --leave-after takes the board off the bus by itself"
  board_up leave --uhid --serial LEAVE --leave-after 3
  want "its node came" [ -n "$node" ]
  board_end leave 10
  want "it ended by itself with 0" [ "$board_rc" = 0 ]
  want "it says why" has "$t/leave.dev" 'leave-after'
  sleep 0.5
  want "its node is gone" [ -z "$(node_of LEAVE)" ]
  verdict
}

cases_faults() {
  begin "uhid: corrupt-write: Verification failed with the ranges --simulate finds"
  run_user corrupt-sim "$cli" program "$big" --simulate --sim-fault corrupt-write=40 --sim-fault corrupt-write=900
  board_up corrupt --uhid --sim-fault corrupt-write=40 --sim-fault corrupt-write=900
  run_user corrupt "$cli" program "$big"
  want "exit 1" [ "$rc" = 1 ]
  want "Verification failed" has "$t/corrupt.out" '^Verification failed$'
  grep '^Differs at' "$t/corrupt.out" >"$t/corrupt.ranges"
  grep '^Differs at' "$t/corrupt-sim.out" >"$t/corrupt-sim.ranges"
  want "two ranges" [ "$(wc -l <"$t/corrupt.ranges")" = 2 ]
  want "the same ranges as --simulate" same_file "$t/corrupt.ranges" "$t/corrupt-sim.ranges"
  board_stop corrupt
  verdict

  begin "uhid: a device that does not answer: 30 version requests, No Response, exit 4"
  board_up silent --uhid --sim-fault silent
  run_user silent "$cli" version --trace
  want "exit 4" [ "$rc" = 4 ]
  want "No Response" has "$t/silent.out" 'No Response from the device. Operation failed'
  want "30 version requests" [ "$(grep -c 'send version' "$t/silent.err")" = 30 ]
  board_stop silent
  verdict

  begin "uhid: a late duplicate reply is dropped and changes no result"
  board_up late --uhid --sim-fault late-reply=1:500 --sim-flash-out "$t/late.bin"
  run_user late "$cli" program "$demo" --trace
  want "exit 0" [ "$rc" = 0 ]
  want "verified" has "$t/late.out" 'Verification successfull'
  want "a reply dropped as answering no request" has "$t/late.err" 'dropped: answers no request'
  board_end late
  want "the flash is --simulate's" same_file "$t/late.bin" "$(sim_flash "$demo")"
  verdict
}

cases_several() {
  begin "gadget: --all with three boards on three controllers: three verified, three audit lines"
  for k in 0 1 2; do board_up all$k --gadget dummy_udc.$k --serial ALL$k --sim-flash-out "$t/all$k.bin"; done
  run_user all "$cli" program "$demo" --all --audit "$t/all.audit"
  keep "$t/all.audit"
  want "exit 0" [ "$rc" = 0 ]
  want "three audit lines, all verified" [ "$(grep -c '"result":"verified"' "$t/all.audit")" = 3 ]
  want "three boards in the table" [ "$(grep -c ' verified ' "$t/all.out")" = 3 ]
  for k in 0 1 2; do
    board_end all$k
    want "board $k left on start" has "$t/all$k.dev" 'start command'
    want "board $k's flash is --simulate's" same_file "$t/all$k.bin" "$(sim_flash "$demo")"
  done
  verdict

  begin "gadget: --watch --count 2: a board that comes after a second, another after the first left"
  run_user_bg watch "$cli" program "$demo" --watch --count 2
  watcher=$bg_pid
  board_start watch1 --gadget --serial W1 --sim-fault arrive-after=1000
  board_end watch1 30
  want "the first board was programmed and left" has "$t/watch1.dev" 'start command'
  board_start watch2 --uhid --serial W2
  board_end watch2 30
  want "the second board was programmed and left" has "$t/watch2.dev" 'start command'
  wait_bg "$watcher" 30
  want "the watch ended by itself with 0" [ "$rc" = 0 ]
  want "board 1 verified" has "$t/watch.out" 'board 1: verified'
  want "board 2 verified" has "$t/watch.out" 'board 2: verified'
  verdict
}

# The window reads its log through the X selection: a click into the log
# and Ctrl+A select it all, as an operator could.
window_log() {
  xdotool mousemove --window "$1" "$(($2 / 2))" "$(($3 * 6 / 10))" click 1 key ctrl+a 2>/dev/null
  xclip -o -selection primary 2>/dev/null
}
window_wait_log() {  # WINDOW W H TEXT SECONDS
  for _ in $(seq $(($5 * 2))); do
    window_log "$1" "$2" "$3" >"$t/window.log"
    grep -q -- "$4" "$t/window.log" && return 0
    sleep 0.5
  done
  return 1
}

cases_window() {
  begin "the window (real backend) under Xvfb: Connect, Program, verified, the device's departure shown"
  export DISPLAY=:110
  Xvfb :110 -screen 0 1024x768x24 -nolisten tcp >"$t/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
  board_up window --uhid --sim-flash-out "$t/window.bin"
  run_user_bg halvor "$app" "$demo"
  window=$bg_pid
  id=""
  for _ in $(seq 300); do
    id=$(xdotool search --name 'Bootloader Application' 2>/dev/null | head -1)
    [ -n "$id" ] && break
    sleep 0.1
  done
  want "the window came" [ -n "$id" ]
  if [ -n "$id" ]; then
    eval "$(xdotool getwindowgeometry --shell "$id")"
    w=$WIDTH h=$HEIGHT
    want "loaded the file given at start" window_wait_log "$id" "$w" "$h" 'demo.hex loaded successfully' 10
    xdotool mousemove --window "$id" $((w * 15 / 100)) $((h * 11 / 100)) click 1
    want "connected" window_wait_log "$id" "$w" "$h" 'Bootloader Firmware Version' 15
    xdotool mousemove --window "$id" $((w * 85 / 100)) $((h * 11 / 100)) click 1
    want "Device disconnected after the start" window_wait_log "$id" "$w" "$h" 'Device disconnected' 30
    keep "$t/window.log"
    want "Verification successfull" has "$t/window.log" 'Verification successfull. Starting application'
    want "no error in the log" lacks "$t/window.log" 'not complete\|failed\|not found'
    # A message box is a second window of the program.
    want "no box" [ "$(xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l)" -le 1 ]
    command -v import >/dev/null && import -window root "$work/window.png" 2>/dev/null
  fi
  board_end window
  want "the board left on the start command" has "$t/window.dev" 'start command'
  want "the flash is --simulate's" same_file "$t/window.bin" "$(sim_flash "$demo")"
  kill "$window" 2>/dev/null
  wait "$window" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  unset DISPLAY
  verdict
}

# --- wine -----------------------------------------------------------------------
# The program is 64-bit: its loader is named, since with wine32 beside it
# `wine` takes the 32-bit one, which cannot run a 64-bit prefix.
wine_setup() {
  export WINEPREFIX=$work/wine
  if [ -x /usr/lib/wine/wine64 ]; then export WINELOADER=/usr/lib/wine/wine64; fi
  wine=${WINELOADER:-wine}
}

# Wine's first program starts its services (a while here), once the Linux
# cases are over: winebus opens every hidraw device that comes, and started
# while those cases made and took away boards by the dozen, on a loaded
# machine, it once left the nodes of departed boards taken (hidraw4, 5, 6
# for the next ones) and took in no new device.
cases_wine() {
  wine_setup
  timeout 200 $(user_command) wineserver -p >/dev/null 2>&1
  timeout 200 $(user_command) "$wine" cmd /c exit >"$t/wine-warm.out" 2>&1 </dev/null
  windemo='Z:'$(echo "$demo" | tr / '\\')
  winbig='Z:'$(echo "$big" | tr / '\\')
  # winebus takes a new hidraw device in from a thread of its own, a while
  # after it came (long on a loaded machine): the first run waits for it.
  begin "wine: halvor-cli.exe programs the uhid device verified with the same flash, and lists it"
  board_up wine --uhid --serial WINE1 --stay --sim-flash-out "$t/wine.bin"
  run_user wine-program "$wine" "$exe" program "$windemo" --wait 60
  want "program: exit 0" [ "$rc" = 0 ]
  want "program: verified" has "$t/wine-program.out" 'Verification successfull. Starting application'
  run_user wine-list "$wine" "$exe" list
  want "list: exit 0" [ "$rc" = 0 ]
  want "list: the interface with its serial" has "$t/wine-list.out" "$(printf 'hid#vid_7a31&pid_0005#.*\t7A31:0005\t\tWINE1')"
  board_stop wine
  want "the flash is --simulate's" same_file "$t/wine.bin" "$(sim_flash "$demo")"
  verdict

  begin "wine: program 256KiB verified, the flash byte for byte what --simulate leaves"
  board_up wine-big --uhid --sim-flash-out "$t/wine-big.bin"
  start=$(uptime_s)
  run_user wine-big "$wine" "$exe" program "$winbig" --wait 60 --trace
  figure "program 256KiB wine-uhid seconds=$(seconds_since "$start") (wine's start included)"
  round_trip "$t/wine-big.err" wine-uhid
  want "exit 0" [ "$rc" = 0 ]
  want "verified" has "$t/wine-big.out" 'Verification successfull. Starting application'
  board_end wine-big
  want "the flash is --simulate's" same_file "$t/wine-big.bin" "$(sim_flash "$big")"
  verdict

  # The same run against --simulate under wine in the guest, for the ratio.
  start=$(uptime_s)
  run_user wine-sim-big "$wine" "$exe" program "$winbig" --simulate --trace
  figure "program 256KiB wine-simulate seconds=$(seconds_since "$start") (wine's start included)"
  round_trip "$t/wine-sim-big.err" wine-simulate

  begin "wine: the cable pulled mid-program: the device went away, exit 5"
  board_up wine-pulled --uhid
  run_user_bg wine-pulled "$wine" "$exe" program "$winbig" --wait 60
  run=$bg_pid
  pull_mid_program wine-pulled
  wait_bg "$run" 60
  want "exit 5" [ "$rc" = 5 ]
  want "the device went away" has "$t/wine-pulled.err" 'the device went away during the operation'
  want "no success" lacks "$t/wine-pulled.out" 'successfull'
  verdict

  begin "wine: the Windows backend's waits and its removal notice, with a board that leaves"
  board_up wine-notice --uhid
  run_user_bg wine-notice "$wine" "$probe"
  run=$bg_pid
  for _ in $(seq 600); do
    grep -q '^ready' "$t/wine-notice.out" && break
    sleep 0.1
  done
  board_stop wine-notice
  wait_bg "$run" 90
  want "a version request answered through reads that wait, then complete" \
    has "$t/wine-notice.out" '^version answered'
  want "its reads fail once it left" has "$t/wine-notice.out" '^reads failed'
  want "a removal notice for its path" has "$t/wine-notice.out" '^removal notice'
  verdict
  sed 's/^/  probe: /' "$t/wine-notice.out"
  timeout 30 $(user_command) wineserver -k >/dev/null 2>&1
  unset WINEPREFIX WINELOADER
}
