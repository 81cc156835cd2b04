"""Prints every record of a table as dbfread and python dbf see it when they
are not told the encoding, so the table's code-page mark has to tell them.

usage: marked_dump.py TABLE.dbf FIELD...

Prints "dbfread ENCODING" and "dbf ENCODING", then per reader and record one
line of "name=value" pairs (values as Python's repr, texts without trailing
blanks).
"""
import sys

import dbf
from dbfread import DBF

path, names = sys.argv[1], sys.argv[2:]

read = DBF(path, load=True)
print("dbfread", read.encoding)
for record in read.records:
    print(" ".join(f"{n}={record[n]!r}" for n in names))

table = dbf.Table(path)
table.open(dbf.READ_ONLY)
print("dbf", table.codepage.name)
for record in table:
    values = []
    for n in names:
        value = record[n.lower()]
        if isinstance(value, str):
            value = value.rstrip()
        values.append(f"{n}={value!r}")
    print(" ".join(values))
table.close()
