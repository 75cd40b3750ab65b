#!/bin/sh
# Runs the real-keyring tests against a private Secret Service: a session bus of its own
# and an unlocked gnome-keyring in a temporary home, so the developer's own keyring is
# never touched. Usage: keyring_fixture.sh TEST_PROGRAM
set -u
program=$1
for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "keyring fixture: $tool missing" >&2
    if [ "${CI:-}" = "true" ]; then exit 1; fi
    exit 77
  fi
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/run"
chmod 700 "$root/run"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/run"
unset BRACKWIN_NO_KEYCHAIN
exec dbus-run-session -- sh -c '
  printf "%s" fixture-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  BRACKWIN_KEYRING_FIXTURE=1 exec "$0" --gtest_filter="RealKeyring.*"
' "$program"
