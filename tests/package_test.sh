#!/usr/bin/env bash
# Installs the build with cmake --install under DESTDIR and builds the Debian
# package with CPack, both into a scratch directory; checks the files each
# holds and the package's fields, runs both programs from the unpacked package
# against each other, and runs lintian, which must find no error. The package
# is never installed on the machine.
#
# Usage: tests/package_test.sh BUILD_DIR   (with the programs and docs built)
set -euo pipefail

build=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantor-package.XXXXXX")
modem_pid=""
cleanup() {
  if [ -n "$modem_pid" ]; then kill -TERM "$modem_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The files an installation under prefix $1 holds.
expected_files() {
  sed "s|^|$1/|" <<'LIST' | sort
bin/vantor
bin/vantor-virtual-modem
share/bash-completion/completions/vantor
share/bash-completion/completions/vantor-virtual-modem
share/doc/vantor/LICENSE
share/doc/vantor/README.md
share/doc/vantor/changelog.gz
share/doc/vantor/copyright
share/fish/vendor_completions.d/vantor-virtual-modem.fish
share/fish/vendor_completions.d/vantor.fish
share/man/man1/vantor-virtual-modem.1.gz
share/man/man1/vantor.1.gz
share/zsh/vendor-completions/_vantor
share/zsh/vendor-completions/_vantor-virtual-modem
LIST
}

same_files() {  # $1 what, $2 expected, $3 actual
  if [ "$2" != "$3" ]; then
    diff <(echo "$2") <(echo "$3") >&2 || true
    fail "$1 does not hold the expected files (< expected, > found)"
  fi
}

stripped() {
  if readelf -S "$1" | grep -q '\.symtab'; then fail "$1 is not stripped"; fi
}

# --- cmake --install, as make install runs it
DESTDIR="$scratch/destdir" cmake --install "$build" --prefix /usr/local --strip >/dev/null
same_files "cmake --install" "$(expected_files /usr/local)" \
  "$(cd "$scratch/destdir" && find . ! -type d | sed 's|^\.||' | sort)"
stripped "$scratch/destdir/usr/local/bin/vantor"

# --- the package, as make package builds it
(cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb="$scratch/package/vantor_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vantor ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends lacks libc6: $(field Depends)"
# The C library the Depends field asks for has every version the programs
# need, including GLIBC_ABI_DT_RELR (2.36), which names no symbol.
needed=$(for program in vantor vantor-virtual-modem; do
  readelf -V "$build/$program" | sed -n 's/.*Name: GLIBC_\([0-9.]*\) .*/\1/p'
  readelf -V "$build/$program" | grep -q 'Name: GLIBC_ABI_DT_RELR ' && echo 2.36
done | sort -V | tail -n 1)
asked=$(field Depends | grep -o 'libc6 (>= [0-9.]*)' | grep -o '[0-9.]*)' | tr -d ')' |
  sort -V | tail -n 1)
[ "$(printf '%s\n' "$needed" "$asked" | sort -V | tail -n 1)" = "$asked" ] ||
  fail "Depends asks for libc6 $asked, the programs need $needed"
[ "$(field Description | wc -l)" -gt 3 ] || fail "the description has no real extended part"

same_files "the package" "$(expected_files /usr)" \
  "$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./|/|' | sort)"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for program in vantor vantor-virtual-modem; do stripped "$root/usr/bin/$program"; done
copyright="$root/usr/share/doc/vantor/copyright"
[ "$(head -n 1 "$copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
grep -q '^License: MIT$' "$copyright" || fail "the copyright file names no MIT licence"

# --- both programs run from the unpacked package, against each other
[ "$("$root/usr/bin/vantor" --version)" = "vantor $version" ] || fail "vantor --version"
[ "$("$root/usr/bin/vantor-virtual-modem" --version)" = "vantor-virtual-modem $version" ] ||
  fail "vantor-virtual-modem --version"
"$root/usr/bin/vantor-virtual-modem" --event-interval 0 >"$scratch/modem.out" &
modem_pid=$!
for _ in $(seq 200); do  # the modem prints its port's path once it serves it
  [ -s "$scratch/modem.out" ] && break
  sleep 0.05
done
port=$(head -n 1 "$scratch/modem.out")
[ -n "$port" ] || fail "the packaged virtual modem printed no port"
answer=$(timeout 10 "$root/usr/bin/vantor" -p "$port" ping) || fail "the packaged vantor failed"
[ "$answer" = Pong ] || fail "the packaged vantor printed '$answer' for ping"
kill -TERM "$modem_pid"
wait "$modem_pid" || fail "the packaged virtual modem did not stop cleanly"
modem_pid=""

# --- lintian: no error; what it still says is printed for the log
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh installs it)"
report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges') || true
[ -z "$report" ] || echo "$report"
if grep -q '^E:' <<<"$report"; then fail "lintian found errors"; fi
echo "package test passed: $(basename "$deb")"
