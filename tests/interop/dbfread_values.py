"""Prints every record of a table as dbfread reads it, in the forms this
program's values take, so that the C++ test compares value by value:
"name=value" lines, records separated by "--".

usage: dbfread_values.py TABLE.dbf ENCODING

Texts lose their trailing blanks; numbers are repr(float); dates ISO, a
date with a time its date; what dbfread reads as None (a blank or null
field) is the blank value of the type this program reads it as: '' for
texts and memos, 0.0 for numbers, 1900-01-01 for dates, False for logicals.
Pictures and OLE objects (bytes) are read here as empty texts.
"""
import datetime
import sys
from decimal import Decimal

from dbfread import DBF

BLANK = {"N": "0.0", "F": "0.0", "I": "0.0", "B": "0.0", "Y": "0.0",
         "D": "1900-01-01", "T": "1900-01-01", "L": "False"}

table = DBF(sys.argv[1], encoding=sys.argv[2], load=True)
types = {f.name: f.type for f in table.fields}
for record in table.records:
    for name, value in record.items():
        kind = types[name]
        if kind == "0":
            continue
        if value is None:
            text = BLANK.get(kind, "")
        elif isinstance(value, bytes):
            text = ""
        elif isinstance(value, str):
            text = value.rstrip(" ")
        elif isinstance(value, bool):
            text = str(value)
        elif isinstance(value, datetime.datetime):
            text = value.date().isoformat()
        elif isinstance(value, datetime.date):
            text = value.isoformat()
        elif isinstance(value, (int, float, Decimal)):
            text = repr(float(value))
        else:
            text = repr(value)
        print(f"{name}={text}")
    print("--")
