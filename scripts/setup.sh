#!/usr/bin/env bash
# Makes sure a Debian machine has what building and testing vantor needs:
# installs what is missing through apt-get when run as root or with sudo,
# otherwise stops with one line naming the packages to install.
#   scripts/setup.sh [bench] [fuzz]
#   bench  also what `make bench` needs: Google Benchmark, hyperfine, and
#          valgrind (scripts/hot-path.sh)
#   fuzz   also what the fuzz harnesses need: clang and its libFuzzer runtime
set -euo pipefail

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
# The terminal server that the network port tests bridge to the virtual modem.
[ -x /usr/sbin/ser2net ] || command -v ser2net >/dev/null 2>&1 || missing+=(ser2net)
# The manual pages and completions are tested in man, bash, zsh and fish; the
# Debian package is built with dpkg's tools and checked with lintian.
command -v gzip >/dev/null 2>&1 || missing+=(gzip)
command -v groff >/dev/null 2>&1 || missing+=(groff-base)
command -v man >/dev/null 2>&1 || missing+=(man-db)
[ -f /usr/share/bash-completion/bash_completion ] || missing+=(bash-completion)
command -v zsh >/dev/null 2>&1 || missing+=(zsh)
command -v fish >/dev/null 2>&1 || missing+=(fish)
command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
command -v readelf >/dev/null 2>&1 || missing+=(binutils)
command -v lintian >/dev/null 2>&1 || missing+=(lintian)

for group in "$@"; do
  case "$group" in
    bench)
      [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
      command -v hyperfine >/dev/null 2>&1 || missing+=(hyperfine)
      command -v valgrind >/dev/null 2>&1 || missing+=(valgrind)
      ;;
    fuzz)
      command -v clang++ >/dev/null 2>&1 || missing+=(clang)
      compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-$(uname -m).a" \
        >/dev/null || missing+=(libclang-rt-14-dev)
      ;;
    *)
      echo "setup.sh: unknown group '$group' (known: bench, fuzz)" >&2
      exit 2
      ;;
  esac
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo)
else
  echo "vantor: missing packages, install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "Installing ${missing[*]} ..."
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q >/dev/null
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
