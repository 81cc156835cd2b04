# The standard job of the benchmarks, sourced by bench/run and
# scripts/same-bytes.sh: a skip rule with a condition, equ, &, copy, :=, a
# variable, 866 -> 1251, mode 1 (and mode 2 into the target mode 1 made); the
# memo job also carries the memo field NOTE over.
#
# job DIR NAME SOURCE TARGET MODE [memo]   writes DIR/NAME_SET.ini
job() {
  _jobdir=$1; shift
  fields=7; note=
  if [ "${5:-}" = memo ]; then
    fields=8; note="[F008]
Name=NOTE
Type=M
Size=10
Dec=0"
  fi
  cat > "$_jobdir/$1_SET.ini" <<INI
[DEF]
Path1=$2
Path2=$3
DeCode1=1
DeCode2=0
Style=$4
term=0
Fields=$fields
Count=3
[F001]
Name=FIO
Type=C
Size=60
Dec=0
[F002]
Name=BORN
Type=D
Size=8
Dec=0
[F003]
Name=TOWN
Type=C
Size=30
Dec=0
[F004]
Name=SALARY
Type=N
Size=12
Dec=2
[F005]
Name=INITIAL
Type=C
Size=1
Dec=0
[F006]
Name=KIND
Type=C
Size=10
Dec=0
[F007]
Name=NUM
Type=N
Size=9
Dec=0
$note
[P000]
Type=4
Formula=[ACTIVE] = "False"
Count=0
[P001]
Type=0
Count=5
F_000=#SP# := " "
F_001=[FIO] & {SURNAME,var:SP,NAME}
F_002=[INITIAL] copy [PATRON]:1..1
F_003=#N# equ [ID]
F_004=[NUM] equ #N#
[P002]
Type=2
Formula=[SALARY] >= 20000 and [TOWN] <> "x"
Count=1
F_000=[KIND] := "rich"
INI
}
