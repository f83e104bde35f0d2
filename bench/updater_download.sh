#!/bin/sh
# Benchmark: the updater downloads and verifies a 200 MB package from the
# update-server stand-in over https, and curl fetches the same file from the
# same stand-in for comparison. Runs in namespaces of its own (root).
#   bench/updater_download.sh [build-dir] [size-MB]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size_mb=${2:-200}
if [ "${QEL_BENCH_NS:-}" = "" ]; then
  exec unshare --net --mount --propagation private env QEL_BENCH_NS=1 sh "$0" "$build" "$size_mb"
fi
ip link set lo up
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/package.AppImage"
node "$root/sim/update-server.mjs" --listen 127.0.0.1:8443 --dir "$work/server" --appimage "$work/package.AppImage" >"$work/server.out" 2>&1 &
server=$!
until [ -s "$work/server.out" ]; do kill -0 "$server" || { cat "$work/server.out"; exit 1; }; sleep 0.2; done
cat /etc/ssl/certs/ca-certificates.crt "$work/server/ca.pem" >"$work/bundle.crt"
mount --bind "$work/bundle.crt" /etc/ssl/certs/ca-certificates.crt
printf 'old\n' >"$work/Qel.AppImage"
chmod 755 "$work/Qel.AppImage"
url="https://127.0.0.1:8443/files/qel-desktop-26.10.39-x86_64.AppImage"
echo "== curl of the same file"
curl -s -o /dev/null --cacert "$work/server/ca.pem" -w 'curl: %{size_download} bytes in %{time_total} s: %{speed_download} B/s\n' "$url"
echo "== updater"
"$build/bench/updater_download" https://127.0.0.1:8443 "$(base64 -w0 "$work/server/key.pub")" "$work/Qel.AppImage"
cmp -s "$work/Qel.AppImage" "$work/package.AppImage" && echo "installed file equals the served one"
