#!/usr/bin/env bash
# GET /ping throughput and p99 latency of the helper's listener and router
# against nginx serving a 64-byte body, on the same machine in the same run,
# with the same number of workers: wrk over HTTP/1.1 keep-alive, h2load over
# HTTP/2 with prior knowledge. Prints both and the ratio ours/nginx.
#   bench/http_ping/run.sh [native build folder, default build/native]
# DURATION (seconds per run, default 10), ROUNDS (default 3), CONNECTIONS (default 64),
# WORKERS (default: logical processors). The two servers run in turns, ROUNDS times
# each, and the best run of each counts, so that a busy moment on a shared machine
# does not fall on one side only.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${1:-$repo/build/native}
duration=${DURATION:-10}
rounds=${ROUNDS:-3}
connections=${CONNECTIONS:-64}
workers=${WORKERS:-$(nproc)}
ours_port=47993
nginx_port=47994
nginx_h2_port=47995

for tool in wrk h2load nginx; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing; run scripts/setup" >&2; exit 1; }
done
[ -f "$build_dir/CMakeCache.txt" ] || cmake --preset native -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target http_ping_server >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build_dir/bench/http_ping/http_ping_server" "$ours_port" "$workers" >"$work/ours.log" 2>&1 &
pids+=($!)

body=$(printf 'a%.0s' $(seq 1 64))
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type "text/plain; charset=utf-8";
  server {
    listen 127.0.0.1:$nginx_port;
    listen 127.0.0.1:$nginx_h2_port http2;
    location = /ping { return 200 "$body"; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work/nginx" &
pids+=($!)

# Bounded wait for both listeners.
for port in $ours_port $nginx_port $nginx_h2_port; do
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/ping" --http2-prior-knowledge 2>/dev/null && break
    curl -s -o /dev/null "http://127.0.0.1:$port/ping" 2>/dev/null && break
    sleep 0.1
  done
done

# wrk: requests/s and the 99th percentile in ms.
run_wrk() {
  local out
  out=$(wrk -t 2 -c "$connections" -d "${duration}s" --latency "$1")
  local rps p99
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) } else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } print v }' <<<"$out")
  echo "$rps $p99"
}

# h2load: requests/s and the 99th percentile in ms from its per-request log.
run_h2load() {
  local log="$work/h2load.$RANDOM.log" out rps p99
  out=$(h2load -c "$connections" -m 10 -t 2 -D "$duration" --warm-up-time=1 --log-file="$log" "$1")
  rps=$(awk '/^finished in/ { print $4 }' <<<"$out")
  p99=$(awk -F'\t' '{ print $3 }' "$log" | sort -n | awk '{ v[NR] = $1 } END { i = int(NR * 0.99); if (i < 1) i = 1; printf "%.3f", v[i] / 1000 }')
  echo "$rps $p99"
}

# Alternates the two servers and keeps the best run of each.
compare() {
  local runner=$1 ours_url=$2 theirs_url=$3 ours="0 0" theirs="0 0" result
  for _ in $(seq 1 "$rounds"); do
    result=$($runner "$ours_url")
    awk -v a="$result" -v b="$ours" 'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[1] > y[1]) }' && ours=$result
    result=$($runner "$theirs_url")
    awk -v a="$result" -v b="$theirs" 'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[1] > y[1]) }' && theirs=$result
  done
  echo "$ours|$theirs"
}

echo "GET /ping, $workers workers each, $connections connections, best of $rounds runs of ${duration}s each"
printf '%-22s %14s %12s %14s %12s %10s\n' protocol "ours req/s" "ours p99 ms" "nginx req/s" "nginx p99 ms" "ours/nginx"
report() {
  local name=$1 ours theirs
  ours=(${2%%|*})
  theirs=(${2##*|})
  printf '%-22s %14.0f %12.3f %14.0f %12.3f %10.2f\n' "$name" "${ours[0]}" "${ours[1]}" "${theirs[0]}" "${theirs[1]}" \
    "$(awk -v a="${ours[0]}" -v b="${theirs[0]}" 'BEGIN { printf "%.2f", a / b }')"
}
report "HTTP/1.1 keep-alive" "$(compare run_wrk "http://127.0.0.1:$ours_port/ping" "http://127.0.0.1:$nginx_port/ping")"
report "HTTP/2 prior knowledge" \
  "$(compare run_h2load "http://127.0.0.1:$ours_port/ping" "http://127.0.0.1:$nginx_h2_port/ping")"
echo "ratio = ours/nginx requests per second (target: at least 0.80)"
