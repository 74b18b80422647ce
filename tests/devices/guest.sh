#!/bin/sh
# PID 1 of the device tests' guest: the host's own system, read-only, with
# the project's builds in it at the paths they have on the host. Loads the
# modules, starts udevd, runs the cases, writes the results beside itself in
# the work share (results: one PASS or FAIL line a case, then "end"), and
# powers the guest off.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8
for a in $(cat /proc/cmdline); do
  case $a in
    work=*) work=${a#work=} ;;
    halvor.root=*) root=${a#halvor.root=} ;;
    halvor.build=*) build=${a#halvor.build=} ;;
    halvor.windows=*) windows=${a#halvor.windows=} ;;
    halvor.uid=*) test_uid=${a#halvor.uid=} ;;
    halvor.gid=*) test_gid=${a#halvor.gid=} ;;
    halvor.cases=*) only=${a#halvor.cases=} ;;
  esac
done
results=$work/results
figures=$work/figures
cli=$build/cli/halvor-cli
app=$build/app/halvor
sim_device=$build/sim-device/halvor-sim-device
exe=$windows/cli/halvor-cli.exe
probe=$windows/tests/halvor-removal-probe.exe
: >"$results"
: >"$figures"
echo "guest: up after $(cut -d' ' -f1 /proc/uptime) s"

mkdir -p /dev/pts /dev/shm
mount -t devpts -o mode=620,ptmxmode=666 devpts /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
modprobe configfs
mount -t configfs none /sys/kernel/config
hostname halvor-guest

. "$root/tests/devices/lib.sh"
. "$root/tests/devices/cases.sh"

wanted() { [ -z "${only:-}" ] || echo ",$only," | grep -q ",$1,"; }

wanted refusals && cases_refusals_unloaded
modprobe uhid
# Three controllers for three boards at once; each is a USB host port too.
modprobe dummy_hcd num=3
modprobe libcomposite
modprobe usb_f_hid
/lib/systemd/systemd-udevd --daemon
wanted refusals && cases_refusals_user
wanted access && cases_access_without_rule
install_group_rule
wanted access && cases_access_with_rule
wanted listing && cases_listing
wanted program && cases_program
wanted alone && cases_alone
wanted pulled && cases_pulled
wanted faults && cases_faults
wanted several && cases_several
wanted window && cases_window
wanted wine && [ -x "$exe" ] && cases_wine

echo end >>"$results"
sync
echo "guest: done after $(cut -d' ' -f1 /proc/uptime) s"
busybox poweroff -f
