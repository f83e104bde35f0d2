#!/bin/sh
# Runs the updater's network tests against the update-server stand-in over
# https: in namespaces of their own (network and mounts), with the system's
# CA bundle replaced, for this run only, by a copy that adds the stand-in's
# throw-away authority. Needs root for the namespaces; skipped (77) without.
#   updater_network_test.sh TEST_BINARY REPO_ROOT
set -eu
binary="$1"
root="$2"
if [ "${QEL_UPDATER_NS:-}" = "" ]; then
  if [ "$(id -u)" != 0 ] || ! unshare --net --mount true 2>/dev/null; then
    echo "updater network tests need root and namespaces; skipped"
    exit 77
  fi
  exec unshare --net --mount --propagation private env QEL_UPDATER_NS=1 sh "$0" "$@"
fi
ip link set lo up
work="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
node "$root/sim/update-server.mjs" --listen 127.0.0.1:8443 --dir "$work/server" >"$work/server.out" 2>&1 &
server=$!
i=0
until [ -s "$work/server.out" ]; do
  i=$((i + 1))
  if [ "$i" -gt 300 ] || ! kill -0 "$server" 2>/dev/null; then
    cat "$work/server.out"
    exit 1
  fi
  sleep 0.1
done
bundle=/etc/ssl/certs/ca-certificates.crt
cat "$bundle" "$work/server/ca.pem" >"$work/bundle.crt"
mount --bind "$work/bundle.crt" "$bundle"
export QEL_TEST_UPDATE_ORIGIN="https://127.0.0.1:8443"
export QEL_TEST_UPDATE_PUBKEY="$(base64 -w0 "$work/server/key.pub")"
export QEL_TEST_UPDATE_DIR="$work/server"
"$binary" --gtest_filter='UpdaterNetwork.*'
