#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a fixed time, starting from the
# corpus kept in fuzz/corpus/. Stops at the first harness with a finding and
# exits 1, naming the saved input; exits 0 when none found anything.
#   scripts/fuzz.sh [SECONDS [HARNESS...]]   default: 60 seconds, every harness
# CI runs it with the default; `make fuzz` runs it longer. Inputs found along
# the way are kept under build/fuzz/corpus/ for the next run; merging them into
# fuzz/corpus/ is a choice made by hand (see fuzz/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(fuzz_text fuzz_line fuzz_transport fuzz_cli fuzz_modem fuzz_vmodem fuzz_telnet)

scripts/setup.sh fuzz
build=build/fuzz
CXX=clang++ cmake -S fuzz -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target "${harnesses[@]}"

for harness in "${harnesses[@]}"; do
  name=${harness#fuzz_}
  seeds=fuzz/corpus/$name
  work=$build/corpus/$name
  artifacts=$build/artifacts/$name
  log=$build/$harness.log
  mkdir -p "$seeds" "$work" "$artifacts"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  printf '%-15s %ss ... ' "$harness" "$seconds"
  # New inputs go to the working corpus; the seeds in the repository are only read.
  if "$build/$harness" "${options[@]}" "$work" "$seeds" >"$log" 2>&1; then
    echo "ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs)"
  else
    echo "FINDING"
    tail -n 40 "$log" >&2
    echo "fuzz.sh: $harness found a fault; the input is in $artifacts/, the log in $log." >&2
    echo "Reproduce with: $build/$harness $artifacts/<file>" >&2
    exit 1
  fi
done
