#!/usr/bin/env bash
# owner-start cost and /ping latency under core starts, under Wine:
#  - owner-start -> started -> owner-stop cycles of the sample core padded to
#    32 MiB, against a bare Windows program doing the same work (hash the file,
#    create the process, read its times, end it) in the same run: medians and
#    the ratio (goal <= 1.3);
#  - GET /ping p99 while another connection loops v1 /start of that core,
#    against p99 with no such loop (goal <= 2x); for scale, also p99 during a
#    loop of starts refused after hashing (no process starts), and p99 while
#    an unrelated Linux process keeps one processor busy.
#   bench/owner_start/run.sh
# CYCLES (default 30), PINGS (default 2000), MODES (default "cycles ping"). Needs port 47992 free. Builds its
# own helper.exe in build/bench-owner-start, which accepts the padded core.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$repo"
cycles=${CYCLES:-30}
pings=${PINGS:-2000}
modes=${MODES:-cycles ping}
build_dir=$repo/build/bench-owner-start
service=VantorelHelperBench

if curl -s -o /dev/null --max-time 2 http://127.0.0.1:47992/ping; then
  echo "bench: something already answers on 127.0.0.1:47992; stop it first (scripts/run stop)" >&2
  exit 1
fi
source scripts/lib/env.sh

# The sample core and the bench program first; the helper once the padded core's digest is known.
cmake --preset windows -B "$build_dir" -DHELPER_ACCEPTED_DIGEST= >/dev/null
cmake --build "$build_dir" --target sample_core owner_start_bench >/dev/null
work=$(mktemp -d)
core=$work/core32.exe
cp "$build_dir/tools/sample_core/sample_core.exe" "$core"
truncate -s 32M "$core"
# The same size with another digest: hashed, then refused.
refused=$work/refused32.exe
cp "$core" "$refused"
printf 'x' | dd of="$refused" bs=1 seek=$((32 * 1024 * 1024 - 1)) conv=notrunc status=none
digest=$(sha256sum "$core" | cut -c1-64)
cmake -B "$build_dir" -DHELPER_ACCEPTED_DIGEST="$digest" >/dev/null
cmake --build "$build_dir" --target helper >/dev/null

use_test_prefix "$build_dir/wineprefix"
cleanup() {
  wine sc stop "$service" </dev/null >/dev/null 2>&1 || true
  sleep 1
  wine sc delete "$service" </dev/null >/dev/null 2>&1 || true
  scripts/wineserver-ctl --prefix "$WINEPREFIX" stop
  rm -rf "$work"
}
trap cleanup EXIT
scripts/wineserver-ctl --prefix "$WINEPREFIX" start
wine sc create "$service" binPath= "$(winepath -w "$build_dir/helper/src/app/helper.exe")" </dev/null >/dev/null
wine sc start "$service" </dev/null >/dev/null
for _ in $(seq 1 300); do
  curl -s -o /dev/null --max-time 2 http://127.0.0.1:47992/ping && break
  sleep 0.2
done

bench_exe=$(winepath -w "$build_dir/bench/owner_start/owner_start_bench.exe")
core_windows=$(winepath -w "$core")
for mode in $modes; do
  case $mode in
    cycles) wine "$bench_exe" cycles "$core_windows" "$cycles" </dev/null ;;
    ping)
      wine "$bench_exe" ping "$core_windows" "$pings" </dev/null
      wine "$bench_exe" ping-refused "$(winepath -w "$refused")" "$pings" </dev/null
      quiet=$(wine "$bench_exe" pings - "$pings" </dev/null | tr -d '\r')
      timeout 60 sh -c 'while :; do :; done' &
      busy=$!
      loaded=$(wine "$bench_exe" pings - "$pings" </dev/null | tr -d '\r')
      kill "$busy"
      echo "GET /ping p99 of $pings: quiet $quiet ms, beside an unrelated busy loop on one of $(nproc) processors $loaded ms," \
        "ratio $(awk -v a="$loaded" -v b="$quiet" 'BEGIN { printf "%.2f", a / b }')"
      ;;
  esac
done
