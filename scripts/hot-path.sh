#!/usr/bin/env bash
# Writes src/hot-path.txt: the functions a short run of vantor executes, which
# the build places side by side at the start of its code (CMakeLists.txt), so
# that such a run touches a few pages of code instead of most of them
# (docs/PERFORMANCE.md). It runs vantor under callgrind against the virtual
# modem, `ping` first and then a few other common subcommands, and lists every
# function of vantor's own image that each run executed: first those of
# `ping`, then those the others add, each group sorted by name.
#
#   scripts/hot-path.sh [BUILD_DIR]           rewrite src/hot-path.txt
#   scripts/hot-path.sh --check [BUILD_DIR]   exit 1 if it is out of date
#
# BUILD_DIR (default build/release) holds a release build of both programs.
# The list only moves code: a stale one costs time, never correctness.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
if [ "${1:-}" = --check ]; then
  check=true
  shift
fi
build=${1:-build/release}
target=src/hot-path.txt
for program in vantor vantor-virtual-modem; do
  [ -x "$build/$program" ] || { echo "hot-path.sh: $build/$program is not built" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "hot-path.sh: valgrind is not installed" >&2; exit 1; }
vantor=$(realpath "$build/vantor")

work=$(mktemp -d)
modem_pid=
cleanup() {
  [ -n "$modem_pid" ] && kill "$modem_pid" 2>/dev/null && wait "$modem_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The modem's first line on standard output is the path of its port. It sends
# no unsolicited events, which would make what a run executes depend on timing.
mkfifo "$work/modem-out"
exec 3<>"$work/modem-out"
"$build/vantor-virtual-modem" --event-interval 0 >&3 &
modem_pid=$!
read -r -t 10 port <&3 || { echo "hot-path.sh: the virtual modem did not start" >&2; exit 1; }

# The sections of the entry point's object and of the core library, with the
# functions each holds ("SYMBOL SECTION" per line). A function's section is
# named after it, or after the symbol it is an alias of (a constructor's or a
# destructor's variants share one body).
objects=("$build/CMakeFiles/vantor_main.dir/src/main.cpp.o" "$build/libvantor_core.a")
# The C++ runtime's static library too, which the build renames the same way.
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
runtime=$("${compiler:-c++}" -print-file-name=libstdc++.a)
[ -f "$runtime" ] && objects+=("$runtime")
for object in "${objects[@]}"; do
  [ -f "$object" ] || { echo "hot-path.sh: $object is missing" >&2; exit 1; }
done
objdump -t "${objects[@]}" |
  awk '/^[0-9a-f]+ / && substr($0, 26, 6) == ".text." {
    split(substr($0, 32), f, "\t"); split(f[2], g, " ")
    if (substr(g[2], 1, 1) != ".") print g[2], f[1] }' |
  LC_ALL=C sort -u -k1,1 >"$work/sections"

# The sections holding the functions of vantor's own image that one run
# executes, one per line, by the part of their names after ".text.". Code the
# linker places apart (the start files', main, the static initialisers) and
# functions from the C++ runtime's own library are not in these objects.
functions_of() {
  local out=$work/callgrind.out
  if ! valgrind --tool=callgrind --callgrind-out-file="$out" --compress-strings=no \
    --demangle=no "$vantor" -p "$port" "$@" >/dev/null 2>"$work/valgrind.err"; then
    cat "$work/valgrind.err" >&2
    echo "hot-path.sh: vantor $* failed" >&2
    exit 1
  fi
  awk -v image="ob=$vantor" '
    /^ob=/ { ours = ($0 == image) }
    ours && /^fn=/ { name = substr($0, 4); sub(/\047[0-9]+$/, "", name); print name }' "$out" |
    LC_ALL=C sort -u | LC_ALL=C join - "$work/sections" | awk '{ print $2 }' |
    grep -v -x -E 'startup\..*' | LC_ALL=C sort -u
}

functions_of ping >"$work/first"
: >"$work/rest"
for command in read-status get-info "command get-info" "request 68656c6c6f"; do
  # shellcheck disable=SC2086  # each command is a few plain words
  functions_of $command >>"$work/rest"
done
LC_ALL=C sort -u "$work/rest" | LC_ALL=C comm -23 - "$work/first" >"$work/then"

{
  echo "# The functions a short run of vantor executes, as their sections are named"
  echo "# (.text.NAME), placed side by side at the start of its code in this order:"
  echo "# first those of \`ping\`, then those a few other common subcommands add."
  echo "# Written by scripts/hot-path.sh; run it again when the functions a run"
  echo "# executes change (\`scripts/hot-path.sh --check\` tells). A name that no"
  echo "# longer exists matches nothing, and a function missing here is placed as"
  echo "# usual: the list only moves code."
  cat "$work/first" "$work/then"
} >"$work/hot-path.txt"

counts="$(wc -l <"$work/first") + $(wc -l <"$work/then") functions"
if $check; then
  if ! cmp -s "$work/hot-path.txt" "$target"; then
    echo "hot-path.sh: $target is out of date: run scripts/hot-path.sh" >&2
    exit 1
  fi
  echo "$target is up to date ($counts)"
else
  mv "$work/hot-path.txt" "$target"
  echo "wrote $target ($counts)"
fi
