#!/bin/bash
# The reference host's launcher as a user runs it: it prints each event as
# one line, stops the agent after --seconds, and stops it on SIGTERM.
#   launcher-test.sh JAVA HOST_JAR LIBRARY [SANITIZER_RUNTIMES]
set -u
java=$1 jar=$2 lib=$3 preload=${4:-}
if [ -n "$preload" ]; then
  # As run-jvm-test.sh: the runtimes first, the JVM's SIGSEGV left to it.
  export LD_PRELOAD=$preload
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:use_sigaltstack=0:halt_on_error=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
fi
root=$(mktemp -d /tmp/vatix-launcher-XXXXXX) || exit 2
mkdir -p "$root/work" "$root/log" "$root/data"
cd "$root/work" || exit 2
fail() { echo "FAIL: $*"; echo "scratch directory kept: $root"; exit 1; }
launch() { "$java" -Xcheck:jni -jar "$jar" --library "$lib" "$@"; }
nojni() { ! grep -nE '^WARNING|WARNING in native method' "$1" || fail "JNI warning in $1"; }

# A missing configuration: one readable event line, then research_main's result.
launch --seconds 5 ../data/none.ini >"$root/missing.out" 2>&1
rc=$?
cat "$root/missing.out"
[ $rc -eq 0 ] || fail "exit status $rc for a missing configuration"
grep -qE '^[0-9-]+ [0-9:]+ FATAL Cannot open \.\./data/none\.ini file\. Use Configure Wizard\.$' "$root/missing.out" \
  || fail "no event line"
nojni "$root/missing.out"

echo "../data/ arch.dat ../data/s.txt a.log ../data/res.txt 3600000 1 24 10 0 0" >"$root/data/AutoConfig.ini"
# One resource that is neither sampled nor predicted.
cat >"$root/data/res.txt" <<'DECL'
BeginResourceDeclaration
BeginResourceInput FindObject (Quiet) FindInstance (_Total) FindCounter (None) WindowSize -1.
  NameIs (Quiet) AnalyticalMethod 0 UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs 0 LowerLimitCalc 0
  CulpritMarker () EndResourceInput
EndResourceDeclaration
DECL

# --seconds: the agent is stopped out of its hour-long sleep.
launch --seconds 2 ../data/AutoConfig.ini >"$root/timed.out" 2>&1
rc=$?
cat "$root/timed.out"
[ $rc -eq 0 ] || fail "exit status $rc after --seconds"
grep -q 'research_main returned 0' "$root/timed.out" || fail "no result line"
tail -n 2 "$root/log/VorelAgent.log" | grep -q '^Ending prediction\. timeOfDay=' || fail "no shutdown after --seconds"
nojni "$root/timed.out"

# SIGTERM: the shutdown hook stops the agent before the JVM exits. The
# signal comes once the agent runs its cycle (a minute at most).
launch ../data/AutoConfig.ini >"$root/term.out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -q 'Before setInitialEventStates' "$root/log/VorelAgent.log" 2>/dev/null && break
  sleep 0.1
done
kill -TERM $pid
wait $pid
cat "$root/term.out"
tail -n 2 "$root/log/VorelAgent.log" | grep -q '^Ending prediction\. timeOfDay=' || fail "no shutdown on SIGTERM"
nojni "$root/term.out"

rm -rf "$root"
echo "PASS launcher"
