#!/usr/bin/env bash
# Runs one command in a world of its own: a private network namespace (so the
# command owns 127.0.0.1:9847), a private /tmp and home, its own session bus
# and its own X server. Usage: isolate.sh COMMAND [ARG...]
set -euo pipefail
repo_root="$(cd "$(dirname "$0")/../.." && pwd)"

if [[ "${QEL_ISOLATE_STAGE:-}" == "" ]]; then
  if ! unshare --net --mount true 2>/dev/null; then
    echo "isolate.sh: cannot make namespaces here (needs root, or a container allowed to unshare)" >&2
    exit 2
  fi
  exec unshare --net --mount --propagation private -- env QEL_ISOLATE_STAGE=inner "$0" "$@"
fi

if [[ "$QEL_ISOLATE_STAGE" == "inner" ]]; then
  ip link set lo up
  # A fresh /tmp: X lock files and sockets, the bus and the web view's data
  # never meet those of another test running beside this one.
  # The checkout (and a build directory given from outside) may itself live
  # under /tmp: keep the old /tmp reachable and bind those paths back in.
  mkdir -p /run/qel-isolate-old-tmp
  mount --bind /tmp /run/qel-isolate-old-tmp
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  for keep in "$repo_root" "${QEL_BUILD_DIR:-}"; do
    if [[ -n "$keep" && "$keep" == /tmp/* ]]; then
      mkdir -p "$keep"
      mount --bind "/run/qel-isolate-old-tmp/${keep#/tmp/}" "$keep"
    fi
  done
  mkdir -p /tmp/home /tmp/run
  chmod 700 /tmp/run
  export HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/run TMPDIR=/tmp
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
  export QEL_ISOLATE_STAGE=display
  # -noreset: the X server would otherwise reset whenever its last client
  # leaves, and refuse the next program started in that moment.
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$0" "$@"
fi

# Inside the bus and the display.
unset QEL_ISOLATE_STAGE
exec "$@"
