#!/usr/bin/env bash
# Writes the seeds of fuzz_elf_reader: small executables linked by GNU ld at
# the flash addresses (code, data stored in flash but run in RAM, a .bss), in
# both classes and both byte orders. Needs binutils and python3.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus/fuzz_elf_reader"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"
printf 'code\x1a\r\n' >text.bin
printf 'data' >data.bin
cat >seed.ld <<'LD'
SECTIONS
{
  .text 0x9D000000 : { text.o(.data) }
  .data 0xA0000000 : AT(0x9D000100) { data.o(.data) }
  .bss : { . = . + 0x10; }
  /DISCARD/ : { *(.note*) *(.comment) }
}
LD
for class in 32 64; do
  target=elf32-i386 emulation=elf_i386
  [[ $class == 64 ]] && target=elf64-x86-64 emulation=elf_x86_64
  for n in text data; do objcopy -I binary -O $target -B i386 $n.bin $n.o; done
  # -N: no page alignment, so the file stays a few hundred bytes.
  ld -N -s -m $emulation -T seed.ld -o "$out/elf${class}_little" text.o data.o
  python3 "$here/../tests/formats/elf_swap_endian.py" "$out/elf${class}_little" "$out/elf${class}_big"
done
ls -l "$out"
