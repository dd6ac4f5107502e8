#!/bin/bash
# The systemd unit (samples/vatix-agent.service, which the package installs),
# run from a scratch prefix laid out as the package lays out /usr: bin/vatix-agent
# (the launcher script), lib/vatix-agent/libVatixagent.so and
# share/vatix-agent/VorelAgentHost.jar, the last two the built ones.
#   systemd-unit-test.sh verify UNIT SCRIPT JAR LIBRARY JAVA
#     systemd-analyze verify accepts the unit: no error and no complaint
#     about it (an unknown key is only a warning there, with exit status 0,
#     so the output counts too); a unit with an unknown key or a missing
#     program fails the same check. Skipped (77) without systemd-analyze.
#   systemd-unit-test.sh limits UNIT SCRIPT JAR LIBRARY JAVA
#     Under hard descriptor limits below the 65536 the script gives (which
#     no process may raise without privilege), --init run through the script
#     declares the limit the launcher runs with, the unit's ExecStartPre and
#     ExecStart lines run as systemd would run them (in the tree's work/,
#     with a clean environment), the endpoint answers vatix_up 1, and the
#     launcher runs with the limits expected; SIGTERM ends it with 0.
set -u
mode=$1 unit=$2 script=$3 jar=$4 library=$5 java=$6
scratch=$(mktemp -d /tmp/vatix-unit-XXXXXX) || exit 2
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
name=$(basename "$unit")

# The prefix, and the unit with the installed script's path replaced by the
# prefix's.
prefix=$scratch/usr
mkdir -p "$prefix/bin" "$prefix/lib/vatix-agent" "$prefix/share/vatix-agent" "$scratch/unit"
install -m 0755 "$script" "$prefix/bin/vatix-agent"
ln -s "$library" "$prefix/lib/vatix-agent/libVatixagent.so"
ln -s "$jar" "$prefix/share/vatix-agent/VorelAgentHost.jar"
grep -q '^ExecStart=/usr/bin/vatix-agent ' "$unit" || fail "$name does not start /usr/bin/vatix-agent, which the package installs"
sed "s#^\(ExecStart[A-Za-z]*=\)/usr/bin/vatix-agent #\1$prefix/bin/vatix-agent #" "$unit" >"$scratch/unit/$name"
unitcopy=$scratch/unit/$name

# verify UNIT_FILE: prints what systemd-analyze says; fails when it names
# the unit or exits non-zero. The manual page is checked by the package's
# test, where it is installed.
verify() {
  local out rc
  out=$(systemd-analyze verify --man=no "$1" 2>&1)
  rc=$?
  [ -n "$out" ] && echo "$out"
  [ $rc -eq 0 ] && ! grep -qF "$(basename "$1")" <<<"$out"
}

if [ "$mode" = verify ]; then
  command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is not installed (Debian package systemd)"; exit 77; }
  verify "$unitcopy" || fail "systemd-analyze verify rejects $name"
  # The check itself: a unit with an unknown key or a missing program fails it.
  mkdir -p "$scratch/bad"
  sed 's/^\[Service\]$/[Service]\nNoSuchKey=1/' "$unitcopy" >"$scratch/bad/$name"
  if verify "$scratch/bad/$name" >/dev/null; then fail "an unknown key passed the check"; fi
  sed "s#^ExecStart=$prefix/bin/vatix-agent #ExecStart=$prefix/bin/no-such-agent #" "$unitcopy" >"$scratch/bad/$name"
  if verify "$scratch/bad/$name" >/dev/null; then fail "a missing program passed the check"; fi
  echo "PASS $name"
  exit 0
fi
[ "$mode" = limits ] || fail "unknown mode $mode"

# systemd refuses to start a unit whose LimitNOFILE= it may not grant (status
# 205/LIMITS), and it may not raise the hard limit where it lacks
# CAP_SYS_RESOURCE, as in a container: the unit leaves the limit to the script.
if grep -q '^LimitNOFILE=' "$unit"; then fail "$name sets $(grep '^LimitNOFILE=' "$unit"), which fails the start above the hard limit"; fi

# The lines systemd would run, split into words as systemd splits them; the
# unit uses no quotes, specifiers or variables, which this split would not
# read as systemd does.
commands() {
  sed -n "s/^$1=//p" "$unitcopy"
}
if commands 'ExecStart\(Pre\)\{0,1\}' | grep -q '["'"'"'%$\\]'; then
  fail "an Exec line of $name has quotes, specifiers or variables, which this test does not read as systemd does"
fi
javadir=$(dirname "$java")
# run_as_systemd ULIMITS VATIX_NOFILE WORDS...: the command with only the
# environment systemd gives a service (and VATIX_NOFILE when not empty),
# under prlimit --nofile=ULIMITS. It execs, so call it in a subshell: a
# started one (&) is then the launcher itself.
run_as_systemd() {
  local limits=$1 nofile=$2
  shift 2
  local env=(env -i "PATH=$javadir:/usr/local/bin:/usr/bin:/bin" "HOME=$scratch" LANG=C.UTF-8)
  [ -n "$nofile" ] && env+=("VATIX_NOFILE=$nofile")
  exec prlimit --nofile="$limits" "${env[@]}" "$@"
}

# case | prlimit | VATIX_NOFILE | the launcher's soft:hard limits (or exit:N) | run the unit's lines
while IFS='|' read -r case limits nofile expect run; do
  [ -n "$case" ] || continue
  echo "--- $case: prlimit --nofile=$limits, VATIX_NOFILE=${nofile:-unset}"
  tree=$scratch/tree-${case// /-}
  if [[ $expect == exit:* ]]; then
    (cd "$scratch" && run_as_systemd "$limits" "$nofile" "$prefix/bin/vatix-agent" --init "$tree") >"$scratch/out" 2>&1
    rc=$?
    cat "$scratch/out"
    [ $rc -eq "${expect#exit:}" ] || fail "$case: exit status $rc, not ${expect#exit:}"
    grep -q "^vatix-agent: VATIX_NOFILE is a number of descriptors, not $nofile\$" "$scratch/out" || fail "$case: no reason given"
    [ ! -e "$tree" ] || fail "$case: --init ran"
    continue
  fi
  soft=${expect%:*} hard=${expect#*:}

  # --init through the script, as the package runs it: the file-handle limit
  # it declares is the limit the launcher runs with.
  (cd "$scratch" && run_as_systemd "$limits" "$nofile" "$prefix/bin/vatix-agent" --init "$tree") >"$scratch/init" 2>&1 \
    || { cat "$scratch/init"; fail "$case: --init failed"; }
  grep -q "file handles (limit $soft)" "$scratch/init" || { cat "$scratch/init"; fail "$case: --init did not declare $soft handles"; }
  awk '/FindObject \(PercentFileDescriptorsUsed\)/ {fd = 1} fd && /UpperLimitAbs/ {print $2; exit}' "$tree/data/res.txt" >"$scratch/declared"
  [ "$(cat "$scratch/declared")" = "$soft.0" ] || fail "$case: res.txt declares $(cat "$scratch/declared") handles, not $soft"
  [ "$run" = yes ] || continue

  while read -r line; do
    read -ra words <<<"$line"
    (cd "$tree/work" && run_as_systemd "$limits" "$nofile" "${words[@]}") || fail "$case: ExecStartPre $line failed"
  done < <(commands ExecStartPre)
  line=$(commands ExecStart)
  [[ $line == *" --metrics 127.0.0.1:9891 "* ]] || fail "ExecStart does not serve --metrics 127.0.0.1:9891: $line"
  # Any free port instead of the unit's, from the launcher's own line.
  read -ra words <<<"${line/ --metrics 127.0.0.1:9891 / --metrics 127.0.0.1:0 }"
  cd "$tree/work" || fail "no $tree/work"
  run_as_systemd "$limits" "$nofile" "${words[@]}" >"$scratch/out" 2>"$scratch/err" &
  pid=$!
  cd "$scratch" || exit 2
  port=
  for _ in $(seq 1 300); do
    port=$(sed -n 's#^metrics: serving http://127\.0\.0\.1:\([0-9]*\)/metrics$#\1#p' "$scratch/out")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$scratch/out" "$scratch/err"; fail "$case: the launcher served no endpoint"; }
  up=
  for _ in $(seq 1 100); do
    up=$(curl -sf "http://127.0.0.1:$port/metrics" | grep '^vatix_up ')
    [ "$up" = "vatix_up 1" ] && break
    sleep 0.1
  done
  [ "$up" = "vatix_up 1" ] || { cat "$scratch/out" "$scratch/err"; fail "$case: /metrics says ${up:-nothing}, not vatix_up 1"; }
  # prlimit and env exec the script, which execs the JVM: the process is the launcher.
  got=$(awk '/^Max open files/ {print $4 ":" $5}' "/proc/$pid/limits")
  [ "$got" = "$soft:$hard" ] || fail "$case: the launcher runs with $got descriptors, not $soft:$hard"
  grep -qF -- "-Xmx64m" "/proc/$pid/cmdline" || fail "$case: the JVM did not get the unit's -J options"
  kill -TERM "$pid"
  wait "$pid"
  rc=$?
  pid=
  [ $rc -eq 0 ] || { cat "$scratch/out" "$scratch/err"; fail "$case: SIGTERM ended the launcher with $rc, not 0"; }
  echo "ok: port $port, vatix_up 1, limits $got"
done <<'CASES'
hard limit below 65536 kept|1024:4096||4096:4096|yes
hard limit above VATIX_NOFILE lowered|1024:4096|2000|2000:2000|no
VATIX_NOFILE not a number|1024:4096|2000x|exit:2|no
CASES
echo "PASS $name"
