#!/usr/bin/env bash
# Times whole `vantor ping` runs on a virtual modem: on its local port, and
# through ser2net on the loopback interface over rfc2217:// and socket://.
# Prints the fastest, median and slowest of N runs each, in milliseconds.
#   bench/network_ping.sh [BUILD_DIR] [N]      (defaults: build/release 50)
set -euo pipefail

build=${1:-build/release}
runs=${2:-50}
ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
[ -x "$ser2net" ] || { echo "network_ping: ser2net is not installed" >&2; exit 1; }

dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# One modem for the local port, one for each URL form: a terminal server
# releases its device a moment after a client leaves.
for name in local rfc2217 raw; do
  "$build/vantor-virtual-modem" --event-interval 0 --link "$dir/$name" >/dev/null &
  pids+=($!)
done
rfc2217_port=$(free_port)
raw_port=$(free_port)
cat >"$dir/ser2net.yaml" <<YAML
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc2217_port
  connector: serialdev,$dir/rfc2217,115200n81,local
connection: &raw
  accepter: tcp,127.0.0.1,$raw_port
  connector: serialdev,$dir/raw,115200n81,local
YAML
for _ in $(seq 100); do [ -L "$dir/local" ] && [ -L "$dir/rfc2217" ] && [ -L "$dir/raw" ] && break; sleep 0.05; done
"$ser2net" -n -u -P "$dir/ser2net.pid" -c "$dir/ser2net.yaml" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  ss -ltn | grep -q ":$rfc2217_port " && ss -ltn | grep -q ":$raw_port " && break
  sleep 0.05
done

time_runs() {
  local port=$1 times=() start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$build/vantor" -p "$port" ping >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v port="$port" '
    { t[NR] = $1 }
    END { printf "%-32s min %6.1f ms  median %6.1f ms  max %6.1f ms\n", port, t[1] / 1000, t[int((NR + 1) / 2)] / 1000, t[NR] / 1000 }'
}

time_runs "$dir/local"
time_runs "rfc2217://127.0.0.1:$rfc2217_port"
time_runs "socket://127.0.0.1:$raw_port"
