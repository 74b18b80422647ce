#!/usr/bin/env bash
# Links small executables at the flash addresses with GNU ld and converts each
# with objcopy (and srec_cat), so that the tests can compare what Halvor makes
# of the ELF file, the S-records and the raw binary with objcopy's own Intel
# HEX of the same executable. Run by the build; needs binutils, srecord and
# python3. Usage: make_format_fixtures.sh OUTDIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$1"
mkdir -p "$out"
cd "$out"

# Deterministic bytes: NAME SIZE SEED; a few chosen bytes first, which a
# reading as text would spoil (Ctrl-Z, CR LF, a lone CR, ELF's magic, an
# S-record's start).
gen() {
  local x=$3 i
  printf '\x1a\r\n\x1a\r\r\n\x7fELFS1\n' >"$1"
  for ((i = 0; i < $2; i++)); do
    x=$(((x * 1103515245 + 12345) & 0x7fffffff))
    printf "\\$(printf %03o $(((x >> 16) & 255)))"
  done >>"$1"
}
gen text.bin 300 1
gen rodata.bin 50 2
gen more.bin 300 3
gen data.bin 77 4

# .text and .rodata share a segment with padding between them, which is not
# to be written; .text2 crosses a 64 KiB boundary; .data runs in RAM and is
# stored in flash after .text2 (at an odd address); .bss takes no bytes.
cat >fw.ld <<'LD'
SECTIONS
{
  .text 0x9D000000 : { text.o(.data) }
  .rodata ALIGN(0x100) : { rodata.o(.data) }
  .text2 0x9D00FF80 : { more.o(.data) }
  .data 0xA0000000 : AT(ADDR(.text2) + SIZEOF(.text2) + 3) { data.o(.data) }
  .bss : { . = . + 0x40; }
  /DISCARD/ : { *(.note*) *(.comment) }
}
LD

link() {  # NAME BFD-TARGET LD-EMULATION
  local n
  for n in text rodata more data; do
    objcopy -I binary -O "$2" -B i386 "$n.bin" "$n.o"
  done
  # Without a symbol table: the byte-order turn below leaves tables it does
  # not know as they are.
  ld -s -m "$3" -T fw.ld -o "$1" text.o rodata.o more.o data.o
}
link fw32.elf elf32-i386 elf_i386
link fw64.elf elf64-x86-64 elf_x86_64
python3 "$here/elf_swap_endian.py" fw32.elf fw32be.elf
python3 "$here/elf_swap_endian.py" fw64.elf fw64be.elf

objcopy -O ihex fw32.elf fw32.hex
objcopy -O srec fw32.elf fw32.srec
objcopy -O srec --srec-len 40 fw32.elf fw32_len40.srec
objcopy -O srec --srec-forceS3 --srec-len 8 fw32.elf fw32_s3_len8.srec
# The gaps erased, as the flash is: the same flash as the hex file.
objcopy -O binary --gap-fill 0xff fw32.elf fw32.bin
# S0, S3, an S5 count record and S7, with CR LF line ends.
srec_cat fw32.hex -intel -o fw32_cat.srec -line-termination crlf
objcopy -I elf32-big -O ihex fw32be.elf fw32be.hex
objcopy -I elf64-big -O ihex fw64be.elf fw64be.hex
objcopy -O ihex fw64.elf fw64.hex
readelf -S -l fw32.elf >fw32.readelf
rm -f ./*.o
