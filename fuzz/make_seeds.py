#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: a few small inputs that reach
the interesting paths at once (escapes, chunk edges, line endings, long and
cut lines, address records), from which the fuzzers mutate."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SOH, EOT, DLE = 0x01, 0x04, 0x10


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def frame(payload):
    c = crc16(payload)
    body = bytes(payload) + bytes([c & 0xFF, c >> 8])
    out = bytearray([SOH])
    for b in body:
        if b in (SOH, EOT, DLE):
            out.append(DLE)
        out.append(b)
    out.append(EOT)
    return bytes(out)


def record(rtype, address, data):
    fields = bytes([len(data), address >> 8, address & 0xFF, rtype]) + bytes(data)
    check = (-sum(fields)) & 0xFF
    return ":" + (fields + bytes([check])).hex().upper()


def linear(upper):
    return record(4, 0, [upper >> 8, upper & 0xFF])


EOF_LINE = ":00000001FF"


def write(target, name, content):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(content, str):
        content = content.encode("latin-1")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


def frames():
    # The first two bytes pick how the rest is cut into chunks (low bits:
    # 0 one byte at a time, 1 reports of 64, 2 small, 3 up to 300).
    one, report, small, large = b"\x00\x00", b"\x01\x00", b"\x02\x07", b"\x03\x2a"
    version = frame([0x01, 0x01, 0xC8])
    erase = frame([0x02])
    program = frame([0x03])
    verify = frame([0x04, 0x10, 0x01])  # escaped data bytes
    write("fuzz_frame_decoder", "version_reply", report + version)
    write("fuzz_frame_decoder", "escapes_byte_by_byte", one + verify)
    write("fuzz_frame_decoder", "replies_back_to_back", small + erase + program + verify)
    write("fuzz_frame_decoder", "noise_then_reply", large + b"\x55\x04\x10\x10\xff" + version)
    bad = bytearray(version)
    bad[-2] ^= 0x01
    write("fuzz_frame_decoder", "bad_crc_then_good", small + bytes(bad) + erase)
    write("fuzz_frame_decoder", "longest_body", large + frame([0x04] + [i & 0xFF for i in range(250)]))
    write("fuzz_frame_decoder", "wrapping_body", report + frame([0x01] + [0x10] * 300) + version)
    write("fuzz_frame_decoder", "dle_before_eot", one + b"\x01\x02\x10" + erase)


def hex_files():
    data = list(range(16))
    plain = [linear(0x1D00), record(0, 0x0000, data), record(0, 0x0010, data), EOF_LINE]
    long_record = [linear(0x1D00), record(0, 0x0100, [0x10, 0x01, 0x04] * 85), EOF_LINE]
    segments = [record(2, 0, [0x1D, 0x00]), record(0, 0x0020, data), linear(0x1D4F),
                record(0, 0xFFF8, data), EOF_LINE]
    ends = [linear(0x1D00), record(0, 0, [1, 2, 3]), linear(0x1D4F), record(0, 0xFFFE, [4, 5, 6, 7]),
            record(5, 0, [0, 0, 0, 0]), EOF_LINE]
    batches = [linear(0x1D00)] + [record(0, i * 255, [0x10] * 255) for i in range(6)] + \
              [record(0, 0x2000 + i * 4, [i] * 4) for i in range(25)] + [EOF_LINE]
    files = {
        "plain_lf": "\n".join(plain) + "\n",
        "crlf": "\r\n".join(plain) + "\r\n",
        "lone_cr_no_final_break": "\r".join(plain),
        "ctrl_z_mid_file": "\n".join(plain[:2]) + "\n\x1a" + "\n".join(plain[2:]) + "\n",
        "blank_and_comment_lines": "\n\n".join(plain[:2]) + "\n; note\n\n" + "\n".join(plain[2:]) + "\n",
        "long_record": "\n".join(long_record) + "\n",
        "cut_line": linear(0x1D00) + "\n:" + "AB" * 600 + "\n" + EOF_LINE + "\n",
        "segment_and_linear": "\n".join(segments) + "\n",
        "window_ends_and_other_types": "\n".join(ends) + "\n",
        "short_fields": ":\n:0\n:00\n:0200000\n:10\x00FF\n" + EOF_LINE + "\n",
        "outside_window": record(4, 0, [0x00, 0x00]) + "\n" + record(0, 0x10, data) + "\n" +
                          linear(0xBFC0) + "\n" + record(0, 0, data) + "\n",
    }
    checked = {
        # what the check lets pass
        "bom_and_trailing_blanks": "\ufeff".encode("utf-8").decode("latin-1") +
                                   " \t\r\n".join(plain) + " \r\n\x1a\x1a",
        "boot_flash_and_start": "\n".join(plain[:2] + [linear(0x1FC0), record(0, 0x2FF0, data),
                                                       record(5, 0, [0x9D, 0, 0, 0]), EOF_LINE]) + "\n",
        # and what it does not
        "after_end_and_overlap": "\n".join(plain + [record(0, 0x0008, [0xEE] * 4)]) + "\n",
        "bad_checksum_space_before_colon": "\n".join([plain[0], plain[1][:-1] + "0", " " + linear(0x1D01),
                                                      plain[2], EOF_LINE]) + "\n",
    }
    for name, content in checked.items():
        write("fuzz_hex_image", name, content)
    for name, content in files.items():
        write("fuzz_hex_image", name, content)
        write("fuzz_program_batches", name, content)
    write("fuzz_program_batches", "full_batches", "\n".join(batches) + "\n")


if __name__ == "__main__":
    frames()
    hex_files()
