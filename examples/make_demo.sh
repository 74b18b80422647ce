#!/usr/bin/env bash
# Makes demo.hex: 384 bytes of demo firmware at 0x9D000000 (a type-04 record
# of 0x1D00, then 16-byte data records and the end record). Needs srec_cat
# (Debian package srecord).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$(mktemp)"
trap 'rm -f "$bin"' EXIT

{
  # A banner the firmware could print, padded to 64 bytes.
  printf '%-64s' 'Halvor demo firmware 1.0 - blinks an LED, nothing more.'
  # 320 bytes of a counting pattern: the bytes 0x00..0xFF, then 0x00..0x3F.
  for i in $(seq 0 319); do printf "\\x$(printf '%02x' $((i % 256)))"; done
} >"$bin"

srec_cat "$bin" -binary -offset 0x1D000000 \
  -o "$here/demo.hex" -intel -output_block_size 16 -disable=exec-start-address
