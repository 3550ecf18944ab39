#!/usr/bin/env bash
# A short tour of vantor against the virtual modem: starts vantor-virtual-modem
# on a pseudo-terminal, runs every subcommand against it, showing each command
# line and its output, then stops the modem. Exits 0 only if every step
# succeeded; every step is bounded in time, and the modem is stopped on any exit.
#
# Usage: scripts/demo.sh BUILD_DIR   (the directory holding both programs)
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
vantor="$1/vantor"
modem="$1/vantor-virtual-modem"
for program in "$vantor" "$modem"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing: build it first (make build)" >&2
    exit 1
  fi
done

step_timeout=40  # seconds; the longest wait of a request is 30 s for an event
work=$(mktemp -d "${TMPDIR:-/tmp}/vantor-demo.XXXXXX") || exit 1
modem_pid=""

cleanup() {
  if [ -n "$modem_pid" ]; then
    kill -TERM "$modem_pid" 2>/dev/null
    wait "$modem_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Shows a word as a shell would need it typed.
shell_word() {
  if [[ $1 =~ ^[A-Za-z0-9_./:=+-]+$ ]]; then
    printf '%s' "$1"
  else
    printf "'%s'" "${1//\'/\'\\\'\'}"
  fi
}

failures=0
step() {
  local comment=$1
  shift
  printf '\n# %s\n$ vantor' "$comment"
  for word in "$@"; do
    printf ' '
    shell_word "$word"
  done
  printf '\n'
  timeout "$step_timeout" "$vantor" "$@"
  local status=$?
  if [ $status -ne 0 ]; then
    echo "demo: this step failed with exit status $status" >&2
    failures=$((failures + 1))
  fi
}

# The modem's first line on standard output is the path of its port. A FIFO
# opened for reading and writing never blocks, and `read -t` bounds the wait.
mkfifo "$work/modem-out" || exit 1
exec 3<>"$work/modem-out"
echo "\$ $(shell_word "$modem") &"
"$modem" >&3 &
modem_pid=$!
if ! read -r -t 10 port <&3 || [ -z "$port" ]; then
  echo "demo: the virtual modem did not report its port" >&2
  exit 1
fi
exec 3<&-
echo "The virtual modem serves the port $port."

step "the device's status flags" -p "$port" read-status
step "is the device there?" -p "$port" ping
step "its 16-byte identity" -p "$port" get-identity
step "its device URL" -p "$port" get-device-url
step "firmware version and uptime" -p "$port" get-info
step "model id and schema version" -p "$port" set-application-data \
  00112233-4455-6677-8899-aabbccddeeff 1
step "make the device identify itself" -p "$port" identify
step "a raw command: get-info, answered in hexadecimal" -p "$port" command get-info
step "a request with a hexadecimal payload (the modem echoes it)" -p "$port" request 68656c6c6f
step "the same as text" -p "$port" request --text "hello, modem"
step "wait for an event (the modem sends one every second; nothing is printed)" \
  -p "$port" wait --timeout 2000
step "with --debug, every frame exchanged is shown" --debug -p "$port" ping

printf '\n# stop the virtual modem\n$ kill -TERM %s\n' "$modem_pid"
kill -TERM "$modem_pid"
wait "$modem_pid"
modem_status=$?
modem_pid=""
if [ $modem_status -ne 0 ]; then
  echo "demo: the virtual modem exited with status $modem_status" >&2
  failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo >&2
  echo "demo: $failures step(s) failed" >&2
  exit 1
fi
printf '\nEvery step succeeded.\n'
