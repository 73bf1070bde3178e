#!/usr/bin/env bash
# The local video server against nginx (Debian's nginx-light, on loopback)
# serving the same 2 GB file: 1,000 random 1 MiB ranges over one keep-alive
# connection each, throughput and p99 latency side by side. The goal is at
# least 0.8x nginx's throughput. Run from the repository root after a build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bench=build/bench/video_server_ranges
[ -x "$bench" ] || { echo "video_server: build first ($bench missing)"; exit 1; }
command -v nginx >/dev/null || { echo "video_server: the nginx-light package is missing (scripts/setup.sh)"; exit 1; }
count=${1:-1000}
dir=$(mktemp -d "${TMPDIR:-/tmp}/vesk-video-bench.XXXXXX")
nginx_pid=""
ours_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  [ -n "$ours_pid" ] && exec 3>&- && wait "$ours_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

# Real bytes (not a sparse file), read once so both servers start from the page cache.
head -c 2G /dev/urandom > "$dir/big.mp4"
cat "$dir/big.mp4" > /dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$dir/nginx"
cat > "$dir/nginx/nginx.conf" <<CONF
$( [ "$(id -u)" = 0 ] && echo "user root;" )
worker_processes 1;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $dir/nginx;
  proxy_temp_path $dir/nginx;
  fastcgi_temp_path $dir/nginx;
  uwsgi_temp_path $dir/nginx;
  scgi_temp_path $dir/nginx;
  server {
    listen 127.0.0.1:$port;
    root $dir;
  }
}
CONF
nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/big.mp4" -r 0-0 && break
  sleep 0.1
done

# Our server in a process of its own, like nginx; it ends when fd 3 closes.
mkfifo "$dir/ours.in"
"$bench" --serve "$dir/big.mp4" < "$dir/ours.in" > "$dir/ours.url" &
ours_pid=$!
exec 3> "$dir/ours.in"
for _ in $(seq 100); do [ -s "$dir/ours.url" ] && break; sleep 0.1; done
ours_url=$(head -1 "$dir/ours.url")

echo "video_server: $count random 1 MiB ranges of a 2 GB file, one keep-alive libcurl connection each"
printf '%-14s %s\n' "nginx:" "$("$bench" "$dir/big.mp4" "http://127.0.0.1:$port/big.mp4" "$count")"
printf '%-14s %s\n' "video server:" "$("$bench" "$dir/big.mp4" "$ours_url" "$count")"
