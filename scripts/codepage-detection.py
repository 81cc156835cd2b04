#!/usr/bin/python3
"""Measures how often fieldtransfer tells the code page of a table's text.

usage: scripts/codepage-detection.py [BUILD_DIR]
  BUILD_DIR  holds convert/fieldtransfer-batch (default build/test; a Release
             build of the batch tools will do: -DFT_TESTS=OFF -DFT_WINDOWS=OFF)

Builds tables of text the letter model of dbf/text_codepage.cpp was not
counted from (scripts/russian_letter_model.py counts the Russian messages of
/usr/share/locale/ru): sentences of the Russian and Ukrainian manual pages
under /usr/share/man, the Belarusian and Bulgarian messages of the installed
packages, surnames, names and towns made here (also in capitals, as many
DOS tables hold them), goods named in Latin and Cyrillic, English with
digits, and French, German and Spanish messages in 1252. Each table of
Cyrillic text is written once in 866 and once in 1251, marked right, wrong
or not at all (header byte 29), with 1, 5 or 40 records.
Every table goes through `fieldtransfer-batch --dry-run` of a job that reads
it in its own code page; the report's "its text reads as N" is the decision,
and any warning on such a run but that of a wrong mark is a false one. The
same bytes go through uchardet alone (libuchardet.so.0) for comparison.
Prints the README's table; the same installed files give the same figures.
"""
import ctypes
import glob
import gzip
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from gettext import GNUTranslations

SIZES = (1, 5, 40)
SAMPLES = 40  # tables of each kind and size, each in both code pages
CYRILLIC = re.compile("[а-яёА-ЯЁіїєґўІЇЄҐЎ]")
LATIN = re.compile("[A-Za-zÀ-ÿ]")

# ------------------------------------------------------------------ texts


def cyrillic_enough(text, share=0.6):
    cyrillic = len(CYRILLIC.findall(text))
    return cyrillic >= 4 and cyrillic >= share * (cyrillic + len(LATIN.findall(text)))


def cut(text, width):
    """text at most width characters long, cut at a blank where it is longer"""
    text = " ".join(text.split())
    if len(text) <= width:
        return text
    blank = text.rfind(" ", 0, width + 1)
    return text[: blank if blank > width // 2 else width]


ROFF_ESCAPES = [
    (re.compile(r"\\f(\(..|\[[^]]*\]|.)"), ""),
    (re.compile(r"\\\((aq|cq)"), "'"),
    (re.compile(r"\\\((lq|rq|dq)"), '"'),
    (re.compile(r"\\\((em|en|hy)"), "-"),
    (re.compile(r"\\\(..|\\\[[^]]*\]"), ""),
    (re.compile(r"\\[hwvs]'[^']*'"), ""),
    (re.compile(r"\\\*(\(..|\[[^]]*\]|.)"), ""),
    (re.compile(r"\\[-e]"), "-"),
    (re.compile(r"\\[ ~]"), " "),
    (re.compile(r"\\."), ""),
]


def man_sentences(language):
    """the sentences of the language's manual pages, in the pages' order"""
    sentences = []
    for page in sorted(glob.glob("/usr/share/man/%s/man*/*.gz" % language)):
        try:
            source = gzip.open(page, "rt", encoding="utf-8").read()
        except (OSError, UnicodeDecodeError):
            continue
        paragraph = []
        for line in source.splitlines() + ["."]:
            if line.startswith((".", "'")):
                text = " ".join(paragraph)
                paragraph = []
                for pattern, by in ROFF_ESCAPES:
                    text = pattern.sub(by, text)
                sentences += re.split(r"(?<=[.!?;:])\s+", text)
            else:
                paragraph.append(line)
    return [s.strip() for s in sentences if len(s.split()) >= 3 and cyrillic_enough(s)]


def plain(message):
    """a message without its printf directives, accelerator marks and the
    quotes these leave empty"""
    text = re.sub(r"%[-#0-9.$*lh]*[a-zA-Z]|[\n\t_&]", " ", message)
    text = re.sub(r"\( *\)|\[ *\]|\" *\"|' *'|« *»|„ *“|‘ *’|“ *”|`' *'", " ", text)
    return " ".join(text.split())


def messages(language):
    """the translated messages of the installed packages in the language"""
    texts = []
    for mo in sorted(glob.glob("/usr/share/locale/%s/LC_MESSAGES/*.mo" % language)):
        try:
            with open(mo, "rb") as f:
                catalog = GNUTranslations(f)._catalog
        except (OSError, UnicodeDecodeError, ValueError, IndexError):
            continue
        for key in sorted(catalog, key=str):
            if key == "":
                continue
            texts.append(plain(catalog[key]))
    return texts


def english_messages():
    texts = []
    for mo in sorted(glob.glob("/usr/share/locale/ru/LC_MESSAGES/*.mo")):
        try:
            with open(mo, "rb") as f:
                catalog = GNUTranslations(f)._catalog
        except (OSError, UnicodeDecodeError, ValueError, IndexError):
            continue
        for key in sorted(catalog, key=str):
            text = key[0] if isinstance(key, tuple) else key
            text = plain(text)
            if len(text.split()) >= 3:
                texts.append(text)
    return texts


SURNAMES = (
    "Иванов Смирнов Кузнецов Попов Васильев Петров Соколов Михайлов Новиков Фёдоров Морозов "
    "Волков Алексеев Лебедев Семёнов Егоров Павлов Козлов Степанов Николаев Орлов Андреев Макаров "
    "Никитин Захаров Зайцев Соловьёв Борисов Яковлев Григорьев Романов Воробьёв Сергеев Кузьмин "
    "Фролов Александров Дмитриев Королёв Гусев Киселёв Ильин Максимов Поляков Сорокин Виноградов "
    "Ковалёв Белов Медведев Антонов Тарасов Жуков Баранов Филиппов Комаров Давыдов Беляев "
    "Герасимов Богданов Осипов Сидоров Матвеев Титов Марков Миронов Крылов Куликов Карпов Власов "
    "Мельников Денисов Гаврилов Тихонов Казаков Афанасьев Данилов Савельев Тимофеев Фомин Чернов "
    "Абрамов Мартынов Ефимов Федотов Щербаков Назаров Калинин Исаев Чернышёв Быков Маслов "
    "Родионов Коновалов Лазарев Воронин Климов Филатов Пономарёв Голубев Кудрявцев Прохоров "
    "Наумов Потапов Журавлёв Овчинников Трофимов Леонов Соболев Ермаков Колесников Гончаров "
    "Емельянов Никифоров Грачёв Котов Гришин Ефремов Архипов Громов Кириллов Малышев Панов "
    "Моисеев Румянцев Акимов Кондратьев Бирюков Горбунов Анисимов Ерёмин Тихомиров Галкин "
    "Лукьянов Михеев Скворцов Юдин Белоусов Нестеров Симонов Прокофьев Харитонов Князев Цветков "
    "Левин Митрофанов Воронцов Шевченко Коваленко Бондаренко Ткаченко Кравченко Савченко "
    "Мельниченко Литвиненко Руденко Полищук Ковальчук Мазур Лысенко Марченко Гончарук Шевчук "
    "Бойко Ткачук Кравец Жданович Яблонский Вишневский Рожковский Островский Соколовский "
    "Завадский Залесский Покровский"
).split()
MEN = (
    "Александр Алексей Андрей Антон Аркадий Борис Вадим Валентин Валерий Василий Виктор Виталий "
    "Владимир Владислав Вячеслав Геннадий Георгий Глеб Григорий Денис Дмитрий Евгений Егор Иван "
    "Игорь Илья Кирилл Константин Лев Леонид Максим Михаил Никита Николай Олег Павел Пётр Роман "
    "Семён Сергей Станислав Степан Тимофей Фёдор Юрий Ярослав"
).split()
WOMEN = (
    "Александра Алина Алла Анастасия Анна Антонина Валентина Валерия Вера Вероника Галина Дарья "
    "Евгения Екатерина Елена Елизавета Жанна Зинаида Зоя Инна Ирина Капитолина Клавдия Ксения "
    "Лариса Лидия Любовь Людмила Маргарита Марина Мария Надежда Наталья Нина Оксана Ольга Полина "
    "Раиса Светлана София Таисия Тамара Татьяна Ульяна Юлия Яна"
).split()


def patronymic(father, woman):
    special = {"Илья": ("Ильич", "Ильинична"), "Никита": ("Никитич", "Никитична"),
               "Лев": ("Львович", "Львовна"), "Пётр": ("Петрович", "Петровна"),
               "Павел": ("Павлович", "Павловна")}
    if father in special:
        return special[father][woman]
    if father.endswith("ий"):
        stem = father[:-2] + "ь" + "ев"
    elif father.endswith("й"):
        stem = father[:-1] + "ев"
    else:
        stem = father.replace("ё", "е") + "ов"
    return stem + ("на" if woman else "ич")


def feminine(surname):
    if surname.endswith("ский"):
        return surname[:-4] + "ская"
    if surname.endswith(("ов", "ев", "ёв", "ин")):
        return surname + "а"
    return surname


TOWN_PARTS = (
    "берёз сосн камен озёр луг гор дуб лип клён ольх рыб мост ключ речн пол ярослав холм "
    "лес сад брод вод бор вишн яблон рябин кедр ель полян заречн покров троиц воскресен "
    "красн бел чёрн зелен высок глубок широк студён тёпл солнечн"
).split()
TOWN_ENDS = "ка овка ово ино ск овск ское ец ки ицы ное".split()
TOWN_STARTS = ["", "", "", "Ново", "Старо", "Верхне", "Нижне", "Красно", "Бело", "Сред"]
TOWNS = (
    "Москва Тверь Орёл Псков Рязань Тула Ейск Омск Уфа Курск Пермь Чита Томск Киров Тамбов "
    "Липецк Вологда Кострома Иваново Калуга Брянск Смоленск Пенза Саратов Самара Казань Ижевск "
    "Вятка Сызрань Елец Ельня Мценск Выкса Шуя Кимры Торжок Ржев Клин Дмитров Серпухов Коломна "
    "Муром Ковров Суздаль Углич Ростов Ярославль Вязьма Азов Таганрог Анапа Сочи Ухта Инта Кемь "
    "Сургут Бийск Абакан Кызыл Ачинск Канск Ишим Тара Юрга Белово Миасс Сатка Касли Ирбит "
    "Кушва Лысьва Чусовой Оса Глазов Бугульма Чистополь Менделеевск Арзамас Саров Кулебаки"
).split()
STREETS = (
    "Садовая Лесная Школьная Советская Молодёжная Центральная Новая Набережная Полевая Луговая "
    "Заречная Мира Ленина Гагарина Пушкина Чехова Горького Кирова Энтузиастов Строителей"
).split()


def generated_town(rng):
    if rng.random() < 0.5:
        return rng.choice(TOWNS)
    root = rng.choice(TOWN_PARTS)
    start = rng.choice(TOWN_STARTS)
    town = (start + root if start else root) + rng.choice(TOWN_ENDS)
    return town[0].upper() + town[1:]


def person(rng):
    woman = rng.random() < 0.5
    surname = rng.choice(SURNAMES)
    name = rng.choice(WOMEN if woman else MEN)
    father = patronymic(rng.choice(MEN), woman)
    if woman:
        surname = feminine(surname)
    if rng.random() < 0.4:
        return "%s %s.%s." % (surname, name[0], father[0])
    return "%s %s %s" % (surname, name, father)


def place(rng):
    town = generated_town(rng)
    kind = rng.random()
    if kind < 0.4:
        return town
    if kind < 0.6:
        return rng.choice(["г. ", "с. ", "пос. ", "д. "]) + town
    return "%s, ул. %s, д. %d" % (town, rng.choice(STREETS), rng.randint(1, 120))


GOODS = (
    "Болт Гайка Шайба Шуруп Дюбель Кабель Провод Розетка Выключатель Лампа Светильник Ноутбук "
    "Монитор Принтер Картридж Клавиатура Мышь Насос Фильтр Ремень Подшипник Сверло Диск "
    "Перфоратор Дрель Смеситель Кран Труба Муфта Хомут Краска Грунтовка Герметик Клей Скотч"
).split()
GOODS_WORDS = (
    "оцинкованный|белый|чёрный|серый|медный|стальной|латунный|беспроводной|для ванной|"
    "накладной|внутренний|наружный|усиленный|угловой|по бетону|по металлу|в упаковке|"
    "10 шт.|комплект|набор"
).split("|")
BRANDS = (
    "Bosch Makita Philips Samsung Canon HP Legrand ABB Schneider Lenovo Logitech Grohe Tikkurila "
    "Henkel Moment SKF Knauf Ceresit Dexp Sven Xiaomi"
).split()


def goods(rng):
    kind = rng.random()
    name = rng.choice(GOODS)
    if kind < 0.3:
        return "%s %s M%dx%d DIN %d" % (
            name, rng.choice(GOODS_WORDS), rng.choice([4, 6, 8, 10, 12]),
            rng.choice([20, 30, 40, 60]), rng.choice([933, 934, 125, 7985]))
    if kind < 0.6:
        return "%s %s %s-%d%s" % (name, rng.choice(BRANDS), rng.choice("ABCDFGKLMSTX"),
                                  rng.randint(10, 9999), rng.choice(["", " Pro", " Plus", " USB"]))
    if kind < 0.8:
        return "%s %s, %s, арт. %s%d" % (name, rng.choice(GOODS_WORDS), rng.choice(BRANDS),
                                        rng.choice("ABKPX"), rng.randint(1000, 99999))
    return "ООО «%s», %s@%s.ru" % (generated_town(rng), rng.choice(["info", "sales", "office"]),
                                    rng.choice(["mail", "list", "yandex", "inbox"]))


def digits(rng):
    kind = rng.random()
    if kind < 0.3:
        return "+7 %03d %03d-%02d-%02d" % (rng.randint(300, 999), rng.randint(0, 999),
                                           rng.randint(0, 99), rng.randint(0, 99))
    if kind < 0.6:
        return "%02d.%02d.%04d" % (rng.randint(1, 28), rng.randint(1, 12), rng.randint(1950, 2024))
    return "%d.%02d" % (rng.randint(0, 999999), rng.randint(0, 99))


# ------------------------------------------------------------------ bytes

# 866 lacks the Ukrainian і and ґ; tables of the DOS time wrote the Latin i
# and г for them. Signs neither code page has become their look-alikes.
LOOK_ALIKES = str.maketrans({"«": '"', "»": '"', "„": '"', "“": '"', "”": '"', "’": "'",
                             "‘": "'", "–": "-", "—": "-", "…": "...", "•": "*", "ʼ": "'"})
UKRAINIAN_IN_866 = str.maketrans({"і": "i", "І": "I", "ґ": "г", "Ґ": "Г"})


def encoded(text, codePage):
    if codePage == 866:
        text = text.translate(UKRAINIAN_IN_866)
    try:
        return text.encode("cp%d" % codePage)
    except UnicodeEncodeError:
        return text.translate(LOOK_ALIKES).encode("cp%d" % codePage, errors="replace")


class Kind:
    def __init__(self, name, widths, record, codePages, cyrillic=True):
        self.name = name
        self.cyrillic = cyrillic
        self.widths = widths  # of the character fields
        self.record = record  # rng -> texts of the fields
        self.codePages = codePages


def drawn(pool, width, cyrillic=True):
    """a field of text drawn from pool; of Cyrillic text, as long as the
    part that fits is"""
    pool = [cut(t, width) for t in pool]
    pool = [t for t in pool if len(t) >= 12 and (cyrillic_enough(t) or not cyrillic)]
    return lambda rng: [rng.choice(pool)]


def kinds():
    ru = man_sentences("ru")
    uk = man_sentences("uk")
    be = [t for t in messages("be") if len(t.split()) >= 2 and cyrillic_enough(t)]
    bg = [t for t in messages("bg") if len(t.split()) >= 2 and cyrillic_enough(t)]
    english = english_messages()
    western = []
    for language in ("fr", "de", "es"):
        for t in messages(language):
            if len(t.split()) < 2 or t.isascii():
                continue
            try:
                t.encode("cp1252")
                western.append(t)
            except UnicodeEncodeError:
                pass
    both = (866, 1251)
    english_record = drawn(english, 60, cyrillic=False)
    return [
        Kind("Russian sentences (manual pages), a field of 30", [30], drawn(ru, 30), both),
        Kind("Ukrainian sentences (manual pages), a field of 30", [30], drawn(uk, 30), both),
        Kind("Belarusian messages, a field of 30", [30], drawn(be, 30), both),
        Kind("Bulgarian messages, a field of 30", [30], drawn(bg, 30), both),
        Kind("surname, name and town or street", [40, 40],
             lambda rng: [person(rng), place(rng)], both),
        Kind("surname, name and town or street in capitals", [40, 40],
             lambda rng: [person(rng).upper(), place(rng).upper()], both),
        Kind("a town alone", [30], lambda rng: [generated_town(rng)], both),
        Kind("goods named in Latin and Cyrillic", [60], lambda rng: [goods(rng)], both),
        Kind("English and digits", [60, 20], lambda rng: english_record(rng) + [digits(rng)],
             (1251,), cyrillic=False),
        Kind("French, German, Spanish (1252)", [60], drawn(western, 60, cyrillic=False), (1252,),
             cyrillic=False),
    ]


# ------------------------------------------------------------------ tables

MARKS = {866: 0x65, 1251: 0xC9}


def write_table(path, widths, records, mark):
    """a dBASE III table of character fields, as bytes already"""
    header_size = 32 + 32 * len(widths) + 1
    record_size = 1 + sum(widths)
    out = bytearray(32)
    out[0] = 0x03
    out[1:4] = bytes((124, 1, 1))
    out[4:8] = len(records).to_bytes(4, "little")
    out[8:10] = header_size.to_bytes(2, "little")
    out[10:12] = record_size.to_bytes(2, "little")
    out[29] = mark
    for k, width in enumerate(widths):
        field = bytearray(32)
        field[0:2] = b"F%d" % (k + 1)
        field[11] = ord("C")
        field[16] = width
        out += field
    out += b"\r"
    for record in records:
        out += b" "
        for text, width in zip(record, widths):
            out += text[:width].ljust(width, b" ")
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


def sampled_text(records, widths):
    """the bytes the tools weigh: each character field without its blanks at
    the end, a blank after each"""
    return b"".join(text[:width].rstrip(b" ") + b" " for record in records
                    for text, width in zip(record, widths))


JOB = """[DEF]
Path1=source
Path2=target
DeCode1=%d
DeCode2=0
Style=1
term=0
Fields=1
Count=0
[F001]
Name=X
Type=C
Size=1
Dec=0
"""


def job_file(folder, codePage):
    path = os.path.join(folder, "read%d_SET.ini" % codePage)
    with open(path, "w", encoding="ascii") as f:
        f.write(JOB % (1 if codePage == 866 else 2))
    return path


class Uchardet:
    """uchardet's answer for a text: 866, 1251, another name, or "" for none"""

    def __init__(self):
        self.lib = ctypes.CDLL("libuchardet.so.0")
        self.lib.uchardet_new.restype = ctypes.c_void_p
        self.lib.uchardet_handle_data.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        self.lib.uchardet_data_end.argtypes = [ctypes.c_void_p]
        self.lib.uchardet_get_charset.argtypes = [ctypes.c_void_p]
        self.lib.uchardet_get_charset.restype = ctypes.c_char_p
        self.lib.uchardet_delete.argtypes = [ctypes.c_void_p]

    def __call__(self, text):
        handle = self.lib.uchardet_new()
        self.lib.uchardet_handle_data(handle, text, len(text))
        self.lib.uchardet_data_end(handle)
        name = self.lib.uchardet_get_charset(handle).decode("ascii").upper()
        self.lib.uchardet_delete(handle)
        return {"IBM866": 866, "WINDOWS-1251": 1251}.get(name, name)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
    tool = os.path.join(build, "convert", "fieldtransfer-batch")
    if not os.access(tool, os.X_OK):
        sys.exit("codepage-detection: %s is not built" % tool)
    uchardet = Uchardet()
    env = dict(os.environ, LANGUAGE="en", LC_ALL="C.UTF-8")
    folder = tempfile.mkdtemp(prefix="codepage-detection.")
    jobs = {cp: job_file(folder, cp) for cp in (866, 1251)}
    runs = []  # (kind, size, true code page or 0, mark, table, uchardet's answer)
    for kind in kinds():
        for size in SIZES:
            for n in range(SAMPLES):
                rng = random.Random("%s/%d/%d" % (kind.name, size, n))
                texts = [kind.record(rng) for _ in range(size)]
                for codePage in kind.codePages:
                    records = [[encoded(t, codePage) for t in record] for record in texts]
                    truth = codePage if kind.cyrillic else 0
                    other = 1251 if truth == 866 else 866
                    mark = (truth, other, 0)[n % 3] if truth else 0
                    table = os.path.join(folder, "t%d" % len(runs))
                    write_table(table + ".dbf", kind.widths, records, MARKS.get(mark, 0))
                    answer = uchardet(sampled_text(records, kind.widths))
                    runs.append((kind, size, truth, mark, table, answer))

    def run(item):
        kind, size, truth, mark, table, answer = item
        done = subprocess.run(
            [tool, "--dry-run", "-q", "--source", table, "--target", table + "_out",
             jobs[truth or 1251]], capture_output=True, text=True, env=env)
        if done.returncode != 0:
            sys.exit("codepage-detection: %s failed on %s: %s" % (tool, table, done.stderr))
        shown = re.search(r"its text reads as (\d+)", done.stdout)
        # The warnings of a code page; a wrong mark is rightly warned of where
        # the text decides nothing.
        warnings = [line for line in done.stderr.splitlines()
                    if re.search(r"reads as \d+|marked as code page|names code page", line) and
                    not (mark and mark != truth and "is marked as code page" in line)]
        return Result(kind, size, truth, int(shown.group(1)) if shown else 0, answer,
                      len(warnings))

    with ThreadPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(run, runs))
    shutil.rmtree(folder)
    print_table(results)


class Result:
    def __init__(self, kind, size, truth, decided, answer, warnings):
        self.kind, self.size, self.truth = kind, size, truth
        self.decided, self.answer, self.warnings = decided, answer, warnings


def share(n, total):
    return "0" if n == 0 else "100%" if n == total else "%.1f%%" % (100.0 * n / total)


def print_table(results):
    print("| text | records | tables | decided right | undecided | wrong | uchardet alone: right |")
    print("|---|---|---|---|---|---|---|")

    def line(name, size, group):
        tables = len(group)
        right = sum(1 for r in group if r.truth and r.decided == r.truth)
        wrong = sum(1 for r in group if r.decided and r.decided != r.truth)
        theirs = sum(1 for r in group if r.truth and r.answer == r.truth)
        cyrillic = group[0].truth != 0
        print("| %s | %s | %d | %s | %s | %d | %s |" % (
            name, size, tables, share(right, tables) if cyrillic else "—",
            share(tables - right - wrong, tables), wrong,
            share(theirs, tables) if cyrillic else "—"))

    kinds = []
    for r in results:
        if r.kind not in kinds:
            kinds.append(r.kind)
    for kind in [k for k in kinds if k.cyrillic] + [k for k in kinds if not k.cyrillic]:
        for size in SIZES:
            line(kind.name, size, [r for r in results if r.kind is kind and r.size == size])
    cyrillic = [r for r in results if r.truth]
    for size in SIZES:
        line("**all of the above with Cyrillic**", size, [r for r in cyrillic if r.size == size])
    line("**all of the above with Cyrillic**", "1, 5, 40", cyrillic)
    print()
    print("Named a code page the text is not in: %d times, uchardet alone %d times "
          "(of %d tables)." % (sum(1 for r in results if r.decided and r.decided != r.truth),
                               sum(1 for r in results if r.answer in (866, 1251) and
                                   r.answer != r.truth), len(results)))
    print("False warnings in %d runs reading each table in its own code page: %d." %
          (len(results), sum(r.warnings for r in results)))


main()
