#!/usr/bin/env bash
# Runs a test program in a desktop session of its own, in a throwaway home:
#   running    a private session bus with GNOME Keyring answering the Secret Service, its login
#              keyring created and unlocked; fails if the keyring does not come up
#   nobus      no session bus at all
#   noservice  a session bus on which nothing answers the Secret Service (no activation either)
# The program learns which through CORVANE_SECRET_SERVICE (running or absent).
set -euo pipefail
mode=$1
shift

home=$(mktemp -d "${TMPDIR:-/tmp}/corvane-secret.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run" "$home/data" "$home/config" "$home/cache"
export HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
  XDG_CACHE_HOME=$home/cache
# Nothing may prompt on, or start a bus for, a display.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

case "$mode" in
  running)
    # An empty password creates no login keyring, so the throwaway one gets a throwaway password.
    dbus-run-session -- bash -c '
      set -u
      printf %s corvane-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      # The daemon takes its name on the bus just after it returns.
      gdbus wait --session --timeout 20 org.freedesktop.secrets || true
      owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>&1) || {
        echo "with_secret_service.sh: GNOME Keyring did not answer on the session bus: $owner" >&2
        exit 1
      }
      CORVANE_SECRET_SERVICE=running "$@"
      status=$?
      # The keyring would leave with the bus; stopped first so the home can go.
      pid=$(sed -E "s/^\(uint32 ([0-9]+),\)$/\1/" <<<"$owner")
      if kill "$pid" 2>/dev/null; then
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill -9 "$pid" 2>/dev/null || true
      fi
      exit $status
    ' with_secret_service "$@"
    ;;
  nobus)
    CORVANE_SECRET_SERVICE=absent DBUS_SESSION_BUS_ADDRESS="unix:path=$home/run/no-bus" "$@"
    ;;
  noservice)
    cat >"$home/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$home/bus.conf" -- env CORVANE_SECRET_SERVICE=absent "$@"
    ;;
  *)
    echo "usage: $0 running|nobus|noservice program [args...]" >&2
    exit 2
    ;;
esac
