#!/usr/bin/env python3
"""Writes a little-endian ELF file over into big endian: the ELF header, the
section and program header tables are turned around field by field, the
section contents are left as they are. GNU ld on this machine links only
little-endian targets, and objcopy will not change an ELF file's byte order,
so this makes the big-endian cases of the same executables.
Usage: elf_swap_endian.py IN OUT [MACHINE]"""
import struct
import sys

data = bytearray(open(sys.argv[1], "rb").read())
machine = int(sys.argv[3], 0) if len(sys.argv) > 3 else 8  # MIPS
elf64 = data[4] == 2
assert data[:4] == b"\x7fELF" and data[5] == 1

EH = ("HHIQQQIHHHHHH" if elf64 else "HHIIIIIHHHHHH")
SH = ("IIQQQQIIQQ" if elf64 else "IIIIIIIIII")
PH = ("IIQQQQQQ" if elf64 else "IIIIIIII")


def swap(fmt, at):
    fields = list(struct.unpack_from("<" + fmt, data, at))
    struct.pack_into(">" + fmt, data, at, *fields)
    return fields


eh = swap(EH, 16)
_, _, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum, _ = eh
data[5] = 2
struct.pack_into(">H", data, 18, machine)
for i in range(phnum):
    swap(PH, phoff + i * phentsize)
for i in range(shnum):
    swap(SH, shoff + i * shentsize)
open(sys.argv[2], "wb").write(data)
