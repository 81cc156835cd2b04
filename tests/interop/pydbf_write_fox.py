"""Writes a FoxPro 2.x (fp) or Visual FoxPro (vfp) table with a .fpt memo
file, text in code page 866, using the python dbf package: texts, numbers,
dates, memos and an OLE field; in the Visual FoxPro one also integers,
doubles, currency, dates with times, and a record of nulls (every field
may be null, so that python dbf and Visual FoxPro agree on the null bits).

usage: pydbf_write_fox.py fp|vfp TABLE.dbf
"""
import datetime
import sys

import dbf

kind, path = sys.argv[1], sys.argv[2]
memo = "Мемо " * 200
if kind == "fp":
    table = dbf.Table(path, "NAME C(20); SUM N(10,2); RATE F(12,4); OK L; DAY D; NOTE M; PIC G",
                      dbf_type="fp", codepage="cp866", memo_size=64)
    table.open(dbf.READ_WRITE)
    table.append(("Привет", 12.5, 0.125, True, datetime.date(2026, 3, 5), memo, b"\x89PNG\x00"))
    table.append(("Ёлка", -3.25, -7.5, False, datetime.date(1999, 12, 31), "ёж", b""))
    table.append()
else:
    table = dbf.Table(path, "NAME C(20) null; SUM N(10,2) null; CNT I null; RATE B null; "
                      "PRICE Y null; AT T null; OK L null; DAY D null; NOTE M null; PIC G null",
                      dbf_type="vfp", codepage="cp866")
    table.open(dbf.READ_WRITE)
    table.append(("Привет", 12.5, -123456, 0.1, 12.34, datetime.datetime(2026, 3, 5, 14, 30, 5),
                  True, datetime.date(2026, 3, 5), memo, b"\x89PNG"))
    table.append(("Ёлка", -3.25, 7, -2.5e10, -0.0001, datetime.datetime(1999, 12, 31, 9, 5, 0),
                  False, datetime.date(1999, 12, 31), "ёж", b""))
    table.append((dbf.Null,) * 10)
table.close()
