#!/bin/bash
# One launcher per working tree, and how a launcher ends on a signal:
# a second launcher in a tree that a running one holds (from the same
# working directory with a mistyped configuration, or from another working
# directory of that tree) exits 1 with one line naming the tree and the
# holder's process, and leaves the first agent's debug log and cycle alone;
# SIGTERM and SIGINT stop the agent in order and the launcher exits 0.
#   launcher-tree-test.sh JAVA HOST_JAR LIBRARY [SANITIZER_RUNTIMES]
. "$(dirname "$0")/launcher-common.sh" launcher-tree "$@"

# A sample a second of the process table, archived and not predicted.
echo "../data/ arch.dat ../data/s.txt a.log ../data/res.txt 1000 1 24 10 0 0" >"$root/data/AutoConfig.ini"
cat >"$root/data/res.txt" <<'DECL'
BeginResourceDeclaration
BeginResourceInput FindObject (PercentProcessesUsed) FindInstance (_Total) FindCounter (Pct) WindowSize -1.
  NameIs (Tasks) AnalyticalMethod 0 UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs 0 LowerLimitCalc 0
  CulpritMarker () EndResourceInput
EndResourceDeclaration
DECL
mkdir -p "$root/work2"
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done' EXIT

# start NAME: the launcher on the tree's configuration in the background
# (the subshell execs the JVM, so that $pid is the JVM's own process id and
# a signal reaches it), once the agent has archived its first line.
start() {
  rm -f "$root/log/VorelAgent.log" "$root/data/arch.dat"
  (exec "$java" -Xcheck:jni -jar "$jar" --library "$lib" ../data/AutoConfig.ini) >"$root/$1.out" 2>&1 &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 300); do
    [ -s "$root/data/arch.dat" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$root/$1.out"
  fail "$1: the agent did not archive a line"
}

# stopped NAME SIGNAL: sends the signal; the launcher exits 0 after the agent's shutdown.
stopped() {
  kill "-$2" "$pid"
  wait "$pid"
  local rc=$?
  cat "$root/$1.out"
  [ $rc -eq 0 ] || fail "$1: exit status $rc after SIG$2, not 0"
  grep -q '^research_main returned 0$' "$root/$1.out" || fail "$1: no result line after SIG$2"
  tail -n 2 "$root/log/VorelAgent.log" | grep -q '^Ending prediction\. timeOfDay=' || fail "$1: no shutdown on SIG$2"
  grep -q '^launcher: ' "$root/$1.out" && fail "$1: SIG$2 reported as a failure"
  nojni "$root/$1.out"
}

start first
first=$pid
log_id=$(stat -c %i "$root/log/VorelAgent.log")
# case | working directory | configuration
while IFS='|' read -r name dir config; do
  [ -n "$name" ] || continue
  (cd "$root/$dir" && launch "$config") >"$root/second.out" 2>&1
  rc=$?
  cat "$root/second.out"
  [ $rc -eq 1 ] || fail "$name: exit status $rc, not 1"
  [ "$(wc -l <"$root/second.out")" -eq 1 ] || fail "$name: not one line"
  grep -qx "launcher: cannot start: the working tree $root is in use by process $first, which holds $root/log/vatix-launcher.lock; stop that agent first, or run this one in a tree of its own (--init DIR)" \
    "$root/second.out" || fail "$name: the line does not name the tree and process $first"
done <<'CASES'
a mistyped configuration|work|../data/AutoConfg.ini
another working directory|work2|../data/AutoConfig.ini
CASES
# The first agent's log is the one it writes, whole, and it goes on cycling.
[ "$(stat -c %i "$root/log/VorelAgent.log")" = "$log_id" ] || fail "the first agent's debug log was replaced"
[ ! -e "$root/log/VorelAgent.log.bak" ] || fail "the first agent's debug log was moved to the backup"
head -n 1 "$root/log/VorelAgent.log" | grep -q '^libVatixagent\.so starting\. Log file is open!$' \
  || fail "the first agent's debug log does not begin with its start"
grep -q 'AutoConfg' "$root/log/VorelAgent.log" && fail "the second launcher's agent wrote to the log"
lines=$(wc -l <"$root/data/arch.dat")
for _ in $(seq 100); do
  [ "$(wc -l <"$root/data/arch.dat")" -gt "$lines" ] && break
  sleep 0.1
done
[ "$(wc -l <"$root/data/arch.dat")" -gt "$lines" ] || fail "the first agent stopped archiving"
kill -0 "$first" || fail "the first launcher ended"
stopped first TERM

# Once the first has ended, the tree is free again; Ctrl-C ends that run.
start again
stopped again INT

rm -rf "$root"
echo "PASS launcher-tree"
