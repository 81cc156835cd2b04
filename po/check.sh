#!/bin/sh
# The Russian catalog is whole: it compiles with its formats checked, every
# message is translated and none is fuzzy, and it has every message the
# sources mark.
# usage: check.sh ru.po fieldtools.pot
set -eu
po=$1
template=$2

statistics=$(msgfmt --check --statistics -o /dev/null "$po" 2>&1)
echo "$statistics"
case "$statistics" in
  *fuzzy* | *untranslated*)
    echo "$po: fuzzy or untranslated messages" >&2
    exit 1
    ;;
esac

msgcmp "$po" "$template"
