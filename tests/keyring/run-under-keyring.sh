#!/usr/bin/env bash
# Runs a test program against a real Secret Service, or against none, on a
# private D-Bus session in a throw-away home folder, so the user's own keyring
# and session are never touched. Works headless and as root.
#
#   run-under-keyring.sh keyring    <program> [args...]  gnome-keyring, unlocked
#   run-under-keyring.sh no-bus     <program> [args...]  no session bus at all
#   run-under-keyring.sh no-service <program> [args...]  a session bus without any Secret Service
#
# The program sees CORVANE_KEYRING_TEST set to the mode and HOME pointing at
# the throw-away folder.
set -euo pipefail

usage() {
  echo "usage: $0 keyring|no-bus|no-service <program> [args...]" >&2
  exit 2
}

# Inside the private session: start the daemon, run the program, stop the daemon.
if [ "${1:-}" = "--inside" ]; then
  shift
  log="$XDG_RUNTIME_DIR/gnome-keyring.log"
  # --unlock reads the password from standard input and creates the login
  # keyring with it; that keyring is the default collection.
  printf '%s' "corvane-test-keyring" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$log" 2>&1 &
  daemon_pid=$!
  trap 'kill "$daemon_pid" 2>/dev/null || true; wait "$daemon_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      "$@"
      exit $?
    fi
    if ! kill -0 "$daemon_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "gnome-keyring-daemon did not start:" >&2
  cat "$log" >&2
  exit 1
fi

[ $# -ge 2 ] || usage
mode=$1
shift

for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is missing: run scripts/install-deps.sh" >&2
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvane-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_ADDRESS
export CORVANE_KEYRING_TEST="$mode"

status=0
case "$mode" in
  keyring)
    dbus-run-session -- bash "$0" --inside "$@" || status=$?
    ;;
  no-bus)
    DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-such-bus" "$@" || status=$?
    ;;
  no-service)
    # A session bus that starts no services: nothing can own the Secret
    # Service name, and nothing is activated on demand.
    cat >"$scratch/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$scratch</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$scratch/session.conf" -- "$@" || status=$?
    ;;
  *)
    usage
    ;;
esac
exit "$status"
