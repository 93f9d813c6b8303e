#!/bin/sh
# The window's module's dynamic symbols, as the program's link takes them:
# <stem>.args names those it leaves undefined, as linker options (the program
# pulls them in from its libraries), and <stem>.list those and the data it
# defines too (statics of inline functions, their guards, typeinfo, template
# members): the program exports those it has, so that the module binds to
# them and every such object is one. Code needs no such care: two copies of
# an inline function do the same. Symbols of a versioned system library are
# the system's and left out. A weak reference (the start files' __gmon_start__
# and _ITM_* hooks) is not pulled in: nothing defines those, and lld refuses a
# forced symbol that stays undefined.
set -eu
module=$1
stem=$2
nm -D --format=posix "$module" | awk -v args="$stem.args.tmp" -v list="$stem.list.tmp" '
  BEGIN { printf "" > args; print "{" > list }
  $1 ~ /@/ { next }
  $2 == "U" { print "--undefined=" $1 > args }
  $2 ~ /^[UwBDGRSVu]$/ { print "  \"" $1 "\";" > list }
  END { print "};" > list }'
mv "$stem.args.tmp" "$stem.args"
mv "$stem.list.tmp" "$stem.list"
