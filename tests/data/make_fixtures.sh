#!/usr/bin/env bash
# Regenerates the hex fixtures written by independent tools from the binary
# data beside them. The tests read the .bin files and work out the expected
# range and checksum on their own; the .hex files are what a firmware build
# would hand us. Needs objcopy (binutils) and srec_cat (srecord).
set -euo pipefail
cd "$(dirname "$0")"

# Deterministic pseudo-random bytes: NAME SIZE SEED.
gen() {
  local x=$3 i
  for ((i = 0; i < $2; i++)); do
    x=$(((x * 1103515245 + 12345) & 0x7fffffff))
    printf "\\$(printf %03o $(((x >> 16) & 255)))"
  done >"$1"
}

gen data_a.bin 300 1
gen data_b.bin 1000 2
gen data_c.bin 777 3

# Addressed as 0x1D000101: bit 31 is added when placed, so it lands at 0x9D000101.
objcopy -I binary -O ihex --change-addresses 0x1D000101 data_a.bin objcopy_1d000101.hex

srec_cat data_b.bin -binary -offset 0x9D000000 -o srec_9d000000.hex -intel

# Two regions with a gap; the second crosses a 64 KiB boundary, so an 04 record
# comes between its lines.
srec_cat data_a.bin -binary -offset 0x9D000002 \
         data_b.bin -binary -offset 0x9D00FE03 \
         -o srec_two_regions.hex -intel

srec_cat data_c.bin -binary -offset 0x9D123457 -o srec_32_per_line.hex -intel \
         -Output_Block_Size 32

# The longest data record there is: 255 bytes on one line.
srec_cat data_b.bin -binary -offset 0x9D4FFC00 -o srec_255_per_line.hex -intel \
         -Output_Block_Size 255

# Linkers end the file with the entry point: a type 05 record before the
# end-of-file record (the start address is changed along with the data).
objcopy -I binary -O ihex --set-start 0x80001000 --change-addresses 0x1D000000 data_c.bin \
        objcopy_start_address.hex

# Windows line ends, 16 bytes a line, and a start address record.
srec_cat data_c.bin -binary -offset 0x9D0A0000 -execution-start-address 0x9D0A0000 \
         -o srec_crlf_start.hex -intel -line-termination crlf -Output_Block_Size 16
