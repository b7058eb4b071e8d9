#!/usr/bin/env bash
# Hostile load against the helper's real listener: resident memory and a fresh
# GET /ping's latency with 2000 connections held open by one client (half idle,
# half with a partial header), against the same with none.
#   bench/http_hostile/run.sh [native build folder, default build/native]
# CONNECTIONS (default 2000).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${1:-$repo/build/native}
connections=${CONNECTIONS:-2000}
port=47996

[ -f "$build_dir/CMakeCache.txt" ] || cmake --preset native -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target http_ping_server >/dev/null
# One client holds them all: it needs the descriptors.
ulimit -n $((connections + 256))

"$build_dir/bench/http_ping/http_ping_server" "$port" 2 >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; wait 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/ping" && break
  sleep 0.1
done
python3 "$repo/bench/http_hostile/hostile_client.py" "$port" "$server" "$connections"
