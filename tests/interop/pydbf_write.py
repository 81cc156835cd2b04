"""Writes a dBASE III table with a memo file, text in code page 866, using
the python dbf package.

usage: pydbf_write.py TABLE.dbf
"""
import datetime
import sys

import dbf

table = dbf.Table(sys.argv[1], "NAME C(20); SUM N(10,2); OK L; DAY D; NOTE M",
                  dbf_type="db3", codepage="cp866")
table.open(dbf.READ_WRITE)
table.append(("Привет", 12.5, True, datetime.date(2026, 3, 5), "Мемо " * 200))
table.append(("Ёлка", -3.25, False, datetime.date(1999, 12, 31), "ёж"))
table.close()
