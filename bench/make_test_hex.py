#!/usr/bin/env python3
# The benchmarks' test files: FOLDER/fw_KIB.hex for each size in KiB (16-byte
# records of random data, the same for the same size, an 04 record every
# 64 KiB, data from 0x1D000000, which the device's rule places at
# 0x9D000000) and FOLDER/empty.hex (one data byte: as little as a file
# without problems holds, for the start-up alone).
# Usage: bench/make_test_hex.py FOLDER KIB...
import random, sys
def line(count, addr, typ, data):
    b = bytes([count, addr >> 8, addr & 0xFF, typ]) + bytes(data)
    return ':' + b.hex().upper() + '%02X' % ((-sum(b)) & 0xFF)
folder = sys.argv[1]
for kib in map(int, sys.argv[2:]):
    size = kib * 1024
    rng = random.Random(kib)
    out = []
    for off in range(0, size, 16):
        if off % 0x10000 == 0:
            upper = 0x1D00 + off // 0x10000
            out.append(line(2, 0, 4, [upper >> 8, upper & 0xFF]))
        out.append(line(16, off & 0xFFFF, 0, rng.randbytes(16)))
    out.append(':00000001FF')
    with open(f'{folder}/fw_{kib}.hex', 'w') as f:
        f.write('\n'.join(out) + '\n')
with open(f'{folder}/empty.hex', 'w') as f:
    f.write(':020000041D00DD\n:0100000000FF\n:00000001FF\n')
