#!/bin/sh
# Whether two builds write the same bytes: each build makes the standard
# bench tables (small) and the example table, then runs its batch tools on
# its own copies of them with the standard jobs (mode 1, mode 2 into what
# mode 1 made, the memo job, the replacement), mode 1 with row breaks, and
# the example job. Every
# file either build wrote is compared with cmp; any difference, a file only
# one build wrote, or a tool that fails makes the script exit 1.
#
# usage: scripts/same-bytes.sh OLD_BUILD_DIR NEW_BUILD_DIR [RECORDS]
#   a build dir holds convert/fieldtransfer-batch, replace/fieldreplace-batch,
#   bench/make_tables and bench/make_example (a Release build of the tools
#   and the benchmarks will do: -DFT_TESTS=OFF -DFT_WINDOWS=OFF)
#   RECORDS defaults to 2000; the tables are made in a temporary folder
#   (SAME_BYTES_DIR to keep them somewhere else).
set -eu
if [ $# -lt 2 ]; then
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
cd "$(dirname "$0")/.."
OLD=$(cd "$1" && pwd)
NEW=$(cd "$2" && pwd)
RECORDS=${3:-2000}
KEYS=$((RECORDS / 10 + 1))
WORK=${SAME_BYTES_DIR:-$(mktemp -d)}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
. bench/jobs.sh

# run NAME BUILD: the tables, jobs and outputs of one build in $WORK/NAME.
run() {
  out=$WORK/$1; bin=$2
  for tool in convert/fieldtransfer-batch replace/fieldreplace-batch bench/make_tables \
      bench/make_example; do
    [ -x "$bin/$tool" ] || { echo "same-bytes: $bin/$tool is missing" >&2; exit 1; }
  done
  rm -rf "$out"
  mkdir -p "$out/example"
  "$bin/bench/make_tables" people "$out/people" "$RECORDS"
  "$bin/bench/make_tables" people "$out/people_memo" "$RECORDS" memo
  "$bin/bench/make_tables" keys "$out/a" "$out/b" "$RECORDS" "$KEYS"
  "$bin/bench/make_example" "$out/made_example"
  job "$out" mode1 "$out/people" "$out/out1" 1
  job "$out" mode2 "$out/people" "$out/out2" 2
  job "$out" memo "$out/people_memo" "$out/out_memo" 1 memo
  # Mode 1 with the check box "h0D в начале строк": the other record and header bytes.
  job "$out" breaks "$out/people" "$out/out_breaks" 1
  sed -i 's/^term=0/term=1/' "$out/breaks_SET.ini"
  cp examples/people.dbf examples/people.dbt examples/people_SET.ini "$out/example/"
  batch="$bin/convert/fieldtransfer-batch -q"
  $batch "$out/mode1_SET.ini"
  cp "$out/out1.dbf" "$out/out2.dbf"  # mode 2 fills the records mode 1 made
  $batch "$out/mode2_SET.ini"
  $batch "$out/memo_SET.ini"
  $batch "$out/breaks_SET.ini"
  $batch "$out/example/people_SET.ini"
  "$bin/replace/fieldreplace-batch" -q "$out/a.dbf" CODE "$out/b.dbf" K V
}

echo "same-bytes: $RECORDS records in $WORK"
run old "$OLD"
run new "$NEW"
status=0
# The job files name their own folder; only what the tools wrote counts.
for f in $( (cd "$WORK/old" && find . -type f ! -name '*_SET.ini'; \
             cd "$WORK/new" && find . -type f ! -name '*_SET.ini') | sort -u); do
  if ! cmp "$WORK/old/$f" "$WORK/new/$f"; then status=1; fi
done
if [ "$status" -eq 0 ]; then
  echo "same-bytes: every file is the same ($(cd "$WORK/new" && find . -type f ! -name '*_SET.ini' | wc -l) files)"
  [ -n "${SAME_BYTES_DIR:-}" ] || rm -rf "$WORK"
else
  echo "same-bytes: the builds differ; the files are in $WORK" >&2
fi
exit "$status"
