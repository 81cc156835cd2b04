#!/usr/bin/python3
"""Prints the letter-pair table of dbf/text_codepage.cpp (kPairBits).

usage: russian_letter_model.py [TEXT.txt]

Counts which Russian letter follows which in UTF-8 text, by default the
Russian messages of the installed Debian packages (every other .mo file of
/usr/share/locale/ru, as the table was made; msgunfmt from gettext). Letters
are taken without case, ё as е; everything else ends a word. Each entry is
-log2 of the share of the pair among the pairs of its first letter (one
pair of every kind added), rounded, at most 15, as a hex digit.
"""
import glob
import math
import subprocess
import sys

LETTERS = "абвгдежзийклмнопрстуфхцчшщъыьэюя"
BETWEEN = len(LETTERS)


def russian_messages():
    text = []
    for k, mo in enumerate(sorted(glob.glob("/usr/share/locale/ru/LC_MESSAGES/*.mo"))):
        if k % 2:
            continue
        po = subprocess.run(["msgunfmt", mo], capture_output=True, text=True).stdout
        for line in po.splitlines():
            if line.startswith("msgstr"):
                text.append(line.split('"', 1)[1].rstrip('"'))
    return "\n".join(text)


def main():
    text = open(sys.argv[1], encoding="utf-8").read() if len(sys.argv) > 1 else russian_messages()
    counts = [[1] * (BETWEEN + 1) for _ in range(BETWEEN + 1)]
    before = BETWEEN
    for ch in text.lower().replace("ё", "е"):
        k = LETTERS.find(ch)
        k = BETWEEN if k < 0 else k
        if k == BETWEEN and before == BETWEEN:
            continue
        counts[before][k] += 1
        before = k
    for row in counts:
        total = sum(row)
        print('    "' + "".join("%x" % min(15, round(-math.log2(n / total))) for n in row) + '",')


main()
