"""Prints every record of a table as dbfread sees it, one field a line.

usage: dbfread_dump.py TABLE.dbf ENCODING

Lines are "name=value" with values as Python's repr, records separated by
"--", so the C++ test can compare them with what it wrote.
"""
import sys

from dbfread import DBF

table = DBF(sys.argv[1], encoding=sys.argv[2], load=True, ignore_missing_memofile=False)
for record in table.records:
    for name, value in record.items():
        print(f"{name}={value!r}")
    print("--")
