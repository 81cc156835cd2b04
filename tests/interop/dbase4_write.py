"""Writes a dBASE IV table with memos (version 0x8B): the .dbf with fields
C, N, F, L, D and M, and a .dbt whose header gives its block size (bytes
20..21) and whose memos each start with FF FF 08 00 and a length that counts
those 8 bytes. Text in code page 866. python dbf writes no such table.

usage: dbase4_write.py TABLE.dbf
"""
import struct
import sys

BLOCK = 512
path = sys.argv[1]
fields = [("NAME", "C", 20, 0), ("SUM", "N", 10, 2), ("RATE", "F", 12, 4),
          ("OK", "L", 1, 0), ("DAY", "D", 8, 0), ("NOTE", "M", 10, 0)]
rows = [
    ("Привет", "12.50", "0.1250", "T", "20260305", "Мемо " * 200),
    ("Ёлка", "-3.25", "-7.5000", "F", "19991231", "ёж"),
    ("", "", "", " ", "", None),
]

memo = bytearray(BLOCK)
blocks = []


def put_memo(text):
    data = text.encode("cp866")
    block = len(memo) // BLOCK
    entry = b"\xff\xff\x08\x00" + struct.pack("<I", len(data) + 8) + data + b"\x1f\x1f"
    entry += b"\x00" * (-len(entry) % BLOCK)
    memo.extend(entry)
    return block


records = bytearray()
for name, num, rate, ok, day, note in rows:
    block = "" if note is None else str(put_memo(note))
    values = [name.encode("cp866"), num.encode(), rate.encode(), ok.encode(), day.encode(),
              block.encode()]
    record = b" "
    for (fname, ftype, width, dec), value in zip(fields, values):
        if ftype in "NFM":
            record += value.rjust(width)
        else:
            record += value.ljust(width)
    records += record

struct.pack_into("<I", memo, 0, len(memo) // BLOCK)
memo[8:12] = b"TEST"
struct.pack_into("<H", memo, 20, BLOCK)

header_length = 32 + 32 * len(fields) + 1
record_length = 1 + sum(f[2] for f in fields)
header = struct.pack("<BBBBIHH", 0x8B, 126, 3, 5, len(rows), header_length, record_length)
header += b"\x00" * 17 + b"\x26" + b"\x00" * 2
out = bytearray(header)
for fname, ftype, width, dec in fields:
    out += fname.encode().ljust(11, b"\x00") + ftype.encode() + b"\x00" * 4
    out += bytes([width, dec]) + b"\x00" * 14
out += b"\x0d" + records + b"\x1a"
with open(path, "wb") as f:
    f.write(out)
with open(path[:-4] + ".dbt", "wb") as f:
    f.write(memo)
