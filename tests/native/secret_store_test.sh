#!/bin/sh
# Runs the daemon password tests on private session buses: once with a
# gnome-keyring-daemon serving the Secret Service, once with no Secret
# Service at all (and nothing that could be activated), once with a Secret
# Service that never answers. Fails as well when a test password shows up in
# anything the program printed.
# usage: secret_store_test.sh <qel_secret_store_tests binary>
set -u
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

cat > "$work/session.sh" <<'SESSION'
set -u
export HOME="$WORK/home-$QEL_SECRET_STORE" XDG_DATA_HOME="$WORK/home-$QEL_SECRET_STORE/data"
export XDG_RUNTIME_DIR="$WORK/run-$QEL_SECRET_STORE" XDG_CONFIG_HOME="$WORK/home-$QEL_SECRET_STORE/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
if [ "$QEL_SECRET_STORE" = keyring ]; then
  # Creates and unlocks the login keyring; the daemon ends with the bus.
  printf 'test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
    i=$((i + 1)); [ $i -gt 100 ] && { echo "gnome-keyring-daemon did not come up" >&2; exit 1; }
    sleep 0.1
  done
fi
if [ "$QEL_SECRET_STORE" = hung ]; then
  /usr/bin/python3 "$HUNG" >"$WORK/hung.out" 2>&1 &
  i=0
  until grep -q ready "$WORK/hung.out"; do
    i=$((i + 1)); [ $i -gt 100 ] && { echo "the hung Secret Service did not come up" >&2; cat "$WORK/hung.out" >&2; exit 1; }
    sleep 0.1
  done
  "$BIN" --gtest_filter='SecretStore.AServiceThatNeverAnswers*'
else
  "$BIN" --gtest_filter='SecretStore.*'
fi
SESSION

status=0
for store in keyring none hung; do
  echo "== Secret Service: $store"
  WORK="$work" BIN="$bin" HUNG="$here/secret/hung_secret_service.py" QEL_SECRET_STORE="$store" \
    dbus-run-session --config-file="$work/bus.conf" -- sh "$work/session.sh" >"$work/$store.log" 2>&1
  rc=$?
  cat "$work/$store.log"
  [ $rc -eq 0 ] || status=1
  # Only the test's own lines may name a test password.
  if grep -v -e '^\[' -e '^==' -e '^Note:' -e '^Running main' "$work/$store.log" |
      grep -q -e 'alpha-' -e 'bravo-secret' -e 'in-the-keyring' -e 'memory-only' -e '918273645' -e 'hunter'; then
    echo "a test password appeared in the program's output" >&2
    status=1
  fi
done
exit $status
