#!/bin/bash
# The launcher's standard output through a pipe, as a service manager reads
# it: the library's own lines arrive while the agent runs, not at its exit;
# with --log-to-stdout every line of the debug log arrives there too, and
# the file log is written as before.
#   launcher-stdout-test.sh JAVA HOST_JAR LIBRARY [SANITIZER_RUNTIMES]
. "$(dirname "$0")/launcher-common.sh" launcher-stdout "$@"

printf '../data/ arch.dat ../data/s.txt a.log ../data/res.txt 1000 1 24 10 0 0\n[settings]\nlog=cycle\n' \
  >"$root/data/AutoConfig.ini"
cat >"$root/data/res.txt" <<'DECL'
BeginResourceDeclaration
BeginResourceInput FindObject (PercentProcessesUsed) FindInstance (_Total) FindCounter (PercentProcessesUsed)
  WindowSize -1. NameIs (PercentProcessesUsed) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0
  LowerLimitAbs 0 LowerLimitCalc 0 CulpritMarker () EndResourceInput
EndResourceDeclaration
DECL

# Starts the launcher with the given options, its standard output into a
# pipe that this script reads line by line (into $root/$1.out); $pid is the
# launcher.
start() {
  local run=$1
  shift
  rm -f "$root/pipe"
  mkfifo "$root/pipe" || fail "mkfifo"
  # The JVM itself in the background (not a function's subshell), so that
  # $pid is the launcher that SIGTERM is to reach.
  "$java" -Xcheck:jni -jar "$jar" --library "$lib" "$@" ../data/AutoConfig.ini >"$root/pipe" 2>"$root/$run.err" &
  pid=$!
  exec 3<"$root/pipe"
  : >"$root/$run.out"
}
# Reads the pipe until a line matches the pattern (30 s at most); fails
# unless the launcher still runs once the line has come.
until_line() {
  local run=$1 pattern=$2 line
  local deadline=$((SECONDS + 30))
  while [ $SECONDS -lt $deadline ]; do
    IFS= read -r -t 5 line <&3 || continue
    printf '%s\n' "$line" >>"$root/$run.out"
    if printf '%s\n' "$line" | grep -qE "$pattern"; then
      kill -0 $pid 2>/dev/null || fail "$run: <$pattern> came only after the launcher ended"
      return 0
    fi
  done
  fail "$run: no line <$pattern> on standard output within 30 s; got: $(cat "$root/$run.out")"
}
# Stops the launcher with SIGTERM and reads the rest of the pipe.
stop() {
  local run=$1
  kill -TERM $pid
  cat <&3 >>"$root/$run.out"
  exec 3<&-
  wait $pid
  local rc=$?
  cat "$root/$run.out" "$root/$run.err"
  [ $rc -eq 0 ] || fail "$run: exit status $rc after SIGTERM"
  nojni "$root/$run.out"
  nojni "$root/$run.err"
}

# Without --log-to-stdout: the library's start-up line arrives while the
# agent runs, and no line of the debug log follows it.
start plain
until_line plain '^libVatixagent\.so starting\. Log file is open!$'
until_line plain '^agent locale\(LC_ALL\)='
# A cycle or two, so that a copy of the log would have shown.
for _ in $(seq 100); do grep -q '^RID 1 ' "$root/log/VorelAgent.log" && break; sleep 0.1; done
grep -q '^RID 1 ' "$root/log/VorelAgent.log" || fail "plain: no cycle line in the log file"
stop plain
grep -qE '^(Cycle|RID) ' "$root/plain.out" && fail "plain: the debug log's lines on standard output without --log-to-stdout"

# With --log-to-stdout: the debug log's lines arrive as they are written,
# and each line of the file log is on standard output too.
start copy --log-to-stdout
until_line copy '^Setting log = cycle$'
until_line copy '^RID 1 is PercentProcessesUsed _Total PercentProcessesUsed$'
until_line copy '^Cycle [0-9]+$'
until_line copy '^RID 1 [0-9]+\.[0-9]{2} [0-9]+/[0-9]+ no model$'
stop copy
[ "$(grep -c '^libVatixagent\.so starting\. Log file is open!$' "$root/copy.out")" -eq 1 ] \
  || fail "copy: the start-up line not once on standard output"
[ "$(grep -c '^agent locale(LC_ALL)=' "$root/copy.out")" -eq 1 ] || fail "copy: the locale line not once on standard output"
missing=$(grep -vxF -f "$root/copy.out" "$root/log/VorelAgent.log")
[ -z "$missing" ] || fail "copy: lines of the file log missing on standard output: $missing"
grep -q '^Ending prediction\. timeOfDay=' "$root/log/VorelAgent.log" || fail "copy: the file log has no shutdown line"
rm -rf "$root"
echo "PASS launcher-stdout-test"
