#!/usr/bin/env bash
# The end-to-end comparison (docs/PERFORMANCE.md): whole `vantor` processes
# against the minimal C client doing the same exchange with the same device, a
# minimal responder on a pseudo-terminal, timed side by side by hyperfine.
#   bench/compare.sh [BUILD_DIR]      default build/release
# ROUNDS (default 31) rounds of RUNS (default 20) runs of each program; each
# round times both programs one after the other, so a change of load on the
# machine weighs on both, and many short rounds let the median leave out the
# rounds that a burst of load spoiled.
# Prints the ratio of vantor's time to the client's, per round and the median
# over the rounds. Then PAIRS (default 500) pairs of runs, the two programs
# alternately, one run of each at a time, and the median of the pairs' ratios.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
rounds=${ROUNDS:-31}
runs=${RUNS:-20}
pairs=${PAIRS:-500}
for program in vantor bench/bench_responder bench/bench_c_client bench/bench_exec_with_arg \
  bench/bench_alternate; do
  [ -x "$build/$program" ] || { echo "compare.sh: $build/$program is not built" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "compare.sh: hyperfine is not installed" >&2; exit 1; }

work=$(mktemp -d)
responder=
cleanup() {
  [ -n "$responder" ] && kill "$responder" 2>/dev/null && wait "$responder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The program as it is installed and packaged: stripped.
strip -o "$work/vantor" "$build/vantor"
vantor=$work/vantor

"$build/bench/bench_responder" "$work/port" >"$work/responder.out" &
responder=$!
for _ in $(seq 100); do [ -s "$work/responder.out" ] && break; sleep 0.05; done
[ -s "$work/responder.out" ] || { echo "compare.sh: the responder did not start" >&2; exit 1; }
port=$work/port

# The largest raw command: 65531 payload bytes (with the 4-byte command number,
# a full frame), as a 131062-character argument. Linux caps one argument at
# 128 KiB and hyperfine takes each command as one, so both programs get it
# through exec_with_arg, which reads it from a file and replaces itself.
awk 'BEGIN { for (i = 0; i < 65531; i++) printf "%02x", (i * 31 + 7) % 256 }' >"$work/payload"
with_payload="$build/bench/bench_exec_with_arg $work/payload"

# Both programs must print the same line before their times mean anything.
# They run one after the other: the device answers one client at a time.
check_same() {
  local name=$1 ours=$2 theirs=$3
  $ours >"$work/ours.out"
  $theirs >"$work/theirs.out"
  if ! cmp -s "$work/ours.out" "$work/theirs.out"; then
    echo "compare.sh: $name: vantor and the C client print different results" >&2
    exit 1
  fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Times both commands ROUNDS times and prints one summary line.
compare() {
  local name=$1 ours=$2 theirs=$3
  check_same "$name" "$ours" "$theirs"
  local ratios=() ours_ms=() theirs_ms=()
  for round in $(seq "$rounds"); do
    # Each program goes first in every other round, so that neither always
    # runs on the machine the other has just warmed or loaded.
    if ((round % 2)); then
      hyperfine -N --style none --warmup 5 --runs "$runs" --export-csv "$work/$name.$round.csv" \
        "$ours" "$theirs" >/dev/null 2>&1
    else
      hyperfine -N --style none --warmup 5 --runs "$runs" --export-csv "$work/$name.$round.csv" \
        "$theirs" "$ours" >/dev/null 2>&1
    fi
    # The columns are command,mean,stddev,median,...: the medians, which a
    # burst of load on a shared machine moves least.
    read -r a b < <(awk -F, -v ours="$ours" '
      NR > 1 { if ($1 == ours) a = $4; else b = $4 }
      END { print a, b }' "$work/$name.$round.csv")
    ours_ms+=("$(awk -v s="$a" 'BEGIN { printf "%.2f", s * 1000 }')")
    theirs_ms+=("$(awk -v s="$b" 'BEGIN { printf "%.2f", s * 1000 }')")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')")
  done
  printf '%-20s vantor %5.2f ms, C client %5.2f ms: ratio %.2f   (rounds: %s)\n' "$name" \
    "$(printf '%s\n' "${ours_ms[@]}" | median)" "$(printf '%s\n' "${theirs_ms[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "${ratios[*]}"
  # The same two programs run alternately, one run of each at a time: each
  # pair sees nearly the same load, so its ratio moves least with the machine.
  # (The commands are split into words here; none of their paths has a space.)
  # shellcheck disable=SC2086
  read -r theirs_alt ours_alt ratio_alt < <("$build/bench/bench_alternate" "$pairs" $theirs -- $ours)
  printf '%-20s vantor %5.2f ms, C client %5.2f ms: ratio %.2f   (alternated, %s pairs)\n' "" \
    "$ours_alt" "$theirs_alt" "$ratio_alt" "$pairs"
}

echo "End to end, median wall time per run over $rounds rounds of $runs runs each ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)):"
compare "ping" "$vantor -p $port ping" "$build/bench/bench_c_client $port"
compare "command 65531 bytes" "$with_payload $vantor -p $port command ping" \
  "$with_payload $build/bench/bench_c_client $port"
