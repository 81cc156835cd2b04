"""Prints every record of a table as the python dbf package sees it, in the
same form as dbfread_dump.py: "name=value" lines with Python's repr,
records separated by "--".

usage: pydbf_dump.py TABLE.dbf ENCODING
"""
import sys

import dbf

table = dbf.Table(sys.argv[1], codepage=sys.argv[2])
table.open(dbf.READ_ONLY)
for record in table:
    for name in table.field_names:
        print(f"{name.upper()}={record[name]!r}")
    print("--")
table.close()
