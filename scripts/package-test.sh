#!/bin/sh
# Builds the .deb, installs it on this machine with apt-get and runs what it
# installed: both batch tools on the example job, their options, the manual
# pages and the desktop entries. Run as root on Debian 12; safe to run again.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh package

cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DFT_TESTS=OFF -DFT_BENCH=OFF
cmake --build build/package -j"$(nproc)"
rm -f build/package/fieldtransfer_*.deb
(cd build/package && cpack -G DEB)

deb=$(ls build/package/fieldtransfer_*.deb)
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -I "$deb"

fail() {
  echo "package-test: $*" >&2
  exit 1
}

# dpkg-shlibdeps found what the programs are linked against.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6widgets6 libuchardet0; do
  echo "$depends" | grep -q "$library (" || fail "Depends lacks $library: $depends"
done

# The windows' font and Qt's Russian texts come with the package.
for package in fonts-wine qt6-translations-l10n; do
  echo "$depends" | grep -q "$package" || fail "Depends lacks $package: $depends"
done

# --reinstall: a package of the same version built again replaces the old one.
DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall "./$deb"

for program in fieldtransfer-batch fieldreplace-batch fieldtransfer fieldreplace; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] ||
    fail "$program is $(command -v "$program" || echo missing), not /usr/bin/$program"
done

# Runs a command and fails unless it exits with the status given.
expect_status() {
  want=$1
  shift
  got=0
  "$@" >"$work/stdout" 2>"$work/stderr" || got=$?
  [ "$got" -eq "$want" ] || {
    cat "$work/stdout" "$work/stderr" >&2
    fail "$* exited $got, not $want"
  }
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for program in fieldtransfer-batch fieldreplace-batch; do
  expect_status 0 "$program" --version
  grep -q "$version" "$work/stdout" || fail "$program --version does not say $version"
  expect_status 0 "$program" --help
  grep -q "usage: $program" "$work/stdout" || fail "$program --help prints no usage"
  expect_status 2 "$program"
  expect_status 2 "$program" --no-such-option people_SET.ini
done
expect_status 2 fieldreplace-batch a.dbf F b.dbf K
expect_status 1 fieldtransfer-batch "$work/missing_SET.ini"

# The tools speak Russian from the installed catalog under a Russian locale.
[ -f /usr/share/locale/ru/LC_MESSAGES/fieldtools.mo ] || fail "the Russian catalog is not installed"
if locale -a | grep -qix 'ru_RU.utf8'; then
  expect_status 1 env LC_ALL=ru_RU.UTF-8 fieldtransfer-batch "$work/missing_SET.ini"
  grep -q "нет такого файла" "$work/stderr" || fail "no Russian under ru_RU.UTF-8: $(cat "$work/stderr")"
fi

# The job's table paths are relative: it runs in a writable copy of the
# examples, as its manual page tells users to.
mkdir "$work/job" "$work/dry"
cp /usr/share/doc/fieldtransfer/examples/* "$work/job/"
cp /usr/share/doc/fieldtransfer/examples/* "$work/dry/"

cd "$work/dry"
expect_status 0 fieldtransfer-batch --dry-run people_SET.ini
grep -qw 9 "$work/stdout" || fail "the dry run does not report 9 records: $(cat "$work/stdout")"
[ ! -e people_out.dbf ] || fail "the dry run wrote people_out.dbf"
[ "$(ls)" = "$(ls /usr/share/doc/fieldtransfer/examples)" ] || fail "the dry run wrote: $(ls)"

cd "$work/job"
expect_status 0 fieldtransfer-batch --verbose people_SET.ini
grep -q "Конвертирование завершено" "$work/stdout" || fail "--verbose printed no status lines"
expect_status 0 fieldtransfer-batch people_SET.ini
[ ! -s "$work/stdout" ] || fail "status lines printed off a terminal: $(cat "$work/stdout")"

# fieldreplace-batch puts English words for the kinds the job wrote. The key
# fills its field: a padded character key of B matches no (trimmed) value of A.
/usr/bin/python3 - <<'EOF'
import dbf
import dbfread

rows = list(dbfread.DBF("people_out.dbf", encoding="cp1251"))
assert len(rows) == 9, f"people_out.dbf holds {len(rows)} records, not 9"
assert rows[0]["FIO"].strip() == "Петрова" and rows[0]["KIND"].strip() == "центр", rows[0]
kinds = dbf.Table("kinds.dbf", "KIND C(5); LABEL C(8)", codepage="cp1251")
kinds.open(dbf.READ_WRITE)
for record in (("север", "north"), ("центр", "centre"), ("центр", "middle")):
    kinds.append(record)
kinds.close()
EOF
cp people_out.dbf before.dbf
cp people_out.dbt before.dbt
expect_status 0 fieldreplace-batch -q people_out.dbf KIND kinds.dbf KIND LABEL
[ ! -s "$work/stderr" ] || fail "fieldreplace-batch -q printed: $(cat "$work/stderr")"
for left in *~*; do
  [ ! -e "$left" ] || fail "$left was left beside its table"
done
/usr/bin/python3 - <<'EOF'
import dbfread

before = list(dbfread.DBF("before.dbf", encoding="cp1251"))
after = list(dbfread.DBF("people_out.dbf", encoding="cp1251"))
assert len(after) == len(before) == 9, (len(before), len(after))
changed = 0
for old, new in zip(before, after):
    kind = old["KIND"].strip()
    want = "centre" if kind == "центр" else kind
    assert new["KIND"].strip() == want, (old, new)
    changed += kind == "центр"
    for name in old:
        if name != "KIND":
            assert new[name] == old[name], (name, old, new)
assert changed > 0, "the example holds no KIND центр"
EOF

if command -v man >/dev/null; then
  for page in fieldtransfer-batch fieldreplace-batch fieldtransfer fieldreplace; do
    [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] ||
      fail "man -w $page gives $(man -w "$page" 2>&1)"
  done
else
  for page in fieldtransfer-batch fieldreplace-batch fieldtransfer fieldreplace; do
    [ -s "/usr/share/man/man1/$page.1.gz" ] || fail "no manual page $page"
  done
fi

for program in fieldtransfer fieldreplace; do
  entry=/usr/share/applications/$program.desktop
  desktop-file-validate "$entry"
  grep -qx "Exec=$program" "$entry" || fail "$entry does not start $program"
  grep -qx "Icon=$program" "$entry" || fail "$entry names another icon"
  file -b "/usr/share/icons/hicolor/scalable/apps/$program.svg" | grep -q SVG ||
    fail "no SVG icon for $program"
done

echo "package-test: $deb installed and checked"
