#!/bin/bash
# Boots the host's own kernel under QEMU's software emulation with the
# host's root shared read-only and WORK shared writable at the same path;
# the guest runs GUEST as PID 1 and powers off. QEMU's exit code says
# nothing of the guest's work (a guest whose PID 1 died still ends with 0):
# the guest leaves its results in WORK.
# Usage: boot-guest.sh KERNEL-VERSION INITRAMFS WORK GUEST [KERNEL-ARGUMENT...]
set -euo pipefail
kver=$1 initramfs=$2 work=$3 guest=$4
shift 4
# KVM does not run a stock kernel on these machines: TCG. Its "max" CPU
# has SMAP, and with it the guest kernel faults on wine's return to user
# mode: SMAP goes.
exec qemu-system-x86_64 -accel tcg -cpu max,-smap -smp "${GUEST_CPUS:-2}" -m "${GUEST_MEMORY:-2G}" \
  -display none -monitor none -serial stdio -no-reboot -nic none \
  -kernel "/boot/vmlinuz-$kver" -initrd "$initramfs" \
  -append "console=ttyS0 quiet panic=-1 work=$work guest=$guest $*" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$work,mount_tag=work,security_model=none,multidevs=remap" \
  </dev/null
