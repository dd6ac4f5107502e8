#!/bin/bash
# The sample systemd unit passes systemd-analyze verify: no error and no
# complaint about the unit (an unknown key is only a warning there, with
# exit status 0, so the output counts too). Skipped (77) without systemd-analyze.
#   systemd-unit-test.sh UNIT
set -u
unit=$1
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed (Debian package systemd)"; exit 77; }
scratch=$(mktemp -d /tmp/vatix-unit-XXXXXX) || exit 2
trap 'rm -rf "$scratch"' EXIT
name=$(basename "$unit")

# verify UNIT_FILE: prints what systemd-analyze says; fails when it names the unit or exits non-zero.
verify() {
  local out rc
  out=$(systemd-analyze verify "$1" 2>&1)
  rc=$?
  [ -n "$out" ] && echo "$out"
  [ $rc -eq 0 ] && ! grep -qF "$(basename "$1")" <<<"$out"
}

verify "$unit" || { echo "FAIL: systemd-analyze verify rejects $unit"; exit 1; }

# The check itself: a unit with an unknown key or a missing program fails it.
mkdir -p "$scratch/bad"
sed 's/^\[Service\]$/[Service]\nNoSuchKey=1/' "$unit" >"$scratch/bad/$name"
if verify "$scratch/bad/$name" >/dev/null; then echo "FAIL: an unknown key passed the check"; exit 1; fi
sed 's#^ExecStart=/usr/bin/java #ExecStart=/usr/bin/no-such-java #' "$unit" >"$scratch/bad/$name"
if verify "$scratch/bad/$name" >/dev/null; then echo "FAIL: a missing program passed the check"; exit 1; fi
echo "PASS $name"
