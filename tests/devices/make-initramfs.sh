#!/bin/sh
# Makes the guest's initramfs: busybox and the modules that mount the host's
# root over virtio-9p. Its /init mounts that root read-only, tmpfs on /tmp
# and /run, the writable share "work" at the path the kernel command line
# names (work=DIR), then switch_roots into the host's root and runs the
# script named by guest=PATH as PID 1.
# Usage: make-initramfs.sh KERNEL-VERSION OUTPUT.cpio.gz
set -eu
kver=${1:?usage: make-initramfs.sh KERNEL-VERSION OUTPUT.cpio.gz}
out=${2:?usage: make-initramfs.sh KERNEL-VERSION OUTPUT.cpio.gz}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/bin" "$tree/mods" "$tree/newroot" "$tree/proc" "$tree/sys" "$tree/dev"
cp /bin/busybox "$tree/bin/busybox"
for tool in sh mount umount mkdir insmod switch_root cat poweroff; do ln -s busybox "$tree/bin/$tool"; done
# The modules that mount a 9p share over virtio, with what they need, in
# the order they load, as this kernel's module index gives them (modules
# built in are left out). busybox's insmod takes them uncompressed.
names=
for file in $(for m in virtio_pci 9pnet_virtio 9p; do modprobe -S "$kver" --show-depends "$m"; done |
  awk '$1 == "insmod" && !seen[$2]++ { print $2 }'); do
  name=$(basename "$file" | sed 's/\.ko.*$//')
  case $file in
    *.ko.xz) xz -dc "$file" >"$tree/mods/$name.ko" ;;
    *.ko.zst) zstd -qdc "$file" >"$tree/mods/$name.ko" ;;
    *.ko.gz) gzip -dc "$file" >"$tree/mods/$name.ko" ;;
    *) cp "$file" "$tree/mods/$name.ko" ;;
  esac
  names="$names $name"
done
[ -n "$names" ] || { echo "make-initramfs: no 9p modules for kernel $kver" >&2; exit 1; }
cat > "$tree/init" <<INIT
#!/bin/sh
mount -t proc proc /proc
mount -t devtmpfs dev /dev
for m in $names; do insmod /mods/\$m.ko || echo "init: insmod \$m failed"; done
guest=/bin/sh work=/tmp/work
for a in \$(cat /proc/cmdline); do
  case \$a in guest=*) guest=\${a#guest=};; work=*) work=\${a#work=};; esac
done
o=trans=virtio,version=9p2000.L,msize=512000
mount -t 9p -o ro,\$o,cache=loose hostroot /newroot || { echo "init: cannot mount the host's root"; poweroff -f; }
mount -t tmpfs tmp /newroot/tmp
mount -t tmpfs run /newroot/run
mount -t 9p -o \$o work /newroot\$work || echo "init: cannot mount the work share"
umount /dev /proc
mount -t devtmpfs dev /newroot/dev
mount -t proc proc /newroot/proc
mount -t sysfs sys /newroot/sys
exec switch_root /newroot /bin/sh "\$guest"
INIT
chmod +x "$tree/init"
(cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) > "$out"
