#!/bin/bash
# The reference host's launcher as a user runs it: it prints each event as
# one line, stops the agent after --seconds, and stops it on SIGTERM; a
# start-up that fails exits 1 with its reason in one line; it warns of
# limits that make a percentage meaningless; --init lays out a working tree
# whose printed command runs the agent.
#   launcher-test.sh JAVA HOST_JAR LIBRARY [SANITIZER_RUNTIMES]
. "$(dirname "$0")/launcher-common.sh" launcher "$@"

echo "../data/ arch.dat ../data/s.txt a.log ../data/res.txt 3600000 1 24 10 0 0" >"$root/data/AutoConfig.ini"
# One resource that is neither sampled nor predicted.
cat >"$root/data/res.txt" <<'DECL'
BeginResourceDeclaration
BeginResourceInput FindObject (Quiet) FindInstance (_Total) FindCounter (None) WindowSize -1.
  NameIs (Quiet) AnalyticalMethod 0 UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs 0 LowerLimitCalc 0
  CulpritMarker () EndResourceInput
EndResourceDeclaration
DECL
echo "../data/ arch.dat ../data/s.txt" >"$root/data/three.ini"
echo "../data/ arch.dat ../data/s.txt a.log ../data/none.txt 3600000 1 24 10 0 0" >"$root/data/nodecl.ini"
cp "$root/data/AutoConfig.ini" "$root/data/noread.ini"
chmod 000 "$root/data/noread.ini"
mkdir -p "$root/nolog/work"
# Root reads any file: an unreadable one needs root without its override
# of file permissions.
unprivileged=()
[ "$(id -u)" -eq 0 ] && unprivileged=(setpriv --bounding-set -dac_override,-dac_read_search)

# Start-ups that fail: exit status 1 and one line that says why, taken from
# the fatal event, the debug log, or the saved log of the event. A missing
# and an unreadable configuration tell their reasons apart.
# case | working directory | configuration | the reason line
while IFS='|' read -r name dir config reason; do
  [ -n "$name" ] || continue
  (cd "$root/$dir" && "${unprivileged[@]}" "$java" -Xcheck:jni -jar "$jar" --library "$lib" --seconds 5 "$config") \
    >"$root/$name.out" 2>&1
  rc=$?
  cat "$root/$name.out"
  [ $rc -eq 1 ] || fail "$name: exit status $rc, not 1"
  [ "$(grep -c '^launcher: ' "$root/$name.out")" -eq 1 ] || fail "$name: not one launcher line"
  line=$(grep '^launcher: ' "$root/$name.out")
  [ "$line" = "$reason" ] || fail "$name: reason <$line>, expected <$reason>"
  nojni "$root/$name.out"
done <<'CASES'
missing file|work|../data/none.ini|launcher: the agent ended without a stop request: Cannot open ../data/none.ini file. Use Configure Wizard. (../log/VorelAgent.log.event: The configuration file ../data/none.ini cannot be opened: No such file or directory)
unreadable file|work|../data/noread.ini|launcher: the agent ended without a stop request: Cannot open ../data/noread.ini file. Use Configure Wizard. (../log/VorelAgent.log.event: The configuration file ../data/noread.ini cannot be opened: Permission denied)
three tokens|work|../data/three.ini|launcher: the agent ended without a stop request: EOF has been prematurely reached in file ../data/three.ini. (no fatal event; from ../log/VorelAgent.log)
missing declaration file|work|../data/nodecl.ini|launcher: the agent ended without a stop request: Call To validateResourceText Failed (../log/VorelAgent.log.event: Error opening Resource text file ../data/none.txt)
CASES
grep -q 'FATAL Cannot open \.\./data/none\.ini file\. Use Configure Wizard\.$' "$root/missing file.out" \
  || fail "no event line for the missing file"
# Without ../log the agent would run blind, and make ../data/ wherever the
# working directory's parent is: the launcher does not start it.
(cd "$root/nolog/work" && launch --seconds 5 ../data/AutoConfig.ini) >"$root/nolog.out" 2>&1
rc=$?
cat "$root/nolog.out"
[ $rc -eq 1 ] || fail "missing ../log: exit status $rc, not 1"
grep -q "^launcher: cannot start: no directory \.\./log/ beside the working directory $root/nolog/work " "$root/nolog.out" \
  || fail "missing ../log: no reason line"
[ ! -e "$root/nolog/data" ] || fail "missing ../log: the agent made $root/nolog/data"
grep -q 'libVatixagent.so starting' "$root/nolog.out" && fail "missing ../log: the agent was started"
# A library that is not there: one line that says what to pass, no Java stack trace.
# case | java options | library option | the line begins
while IFS='|' read -r name jopts libopt reason; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  "$java" $jopts -jar "$jar" $libopt ../data/AutoConfig.ini >"$root/nolib.out" 2>&1
  rc=$?
  cat "$root/nolib.out"
  [ $rc -eq 1 ] || fail "$name: exit status $rc, not 1"
  [ "$(wc -l <"$root/nolib.out")" -eq 1 ] || fail "$name: not one line"
  grep -q "^launcher: cannot start: $reason.*; give .*such as --library build/libVatixagent\.so" "$root/nolib.out" \
    || fail "$name: the line does not say what to pass"
done <<'CASES'
no such file|-Xcheck:jni|--library /nonexistent/libVatixagent.so|--library /nonexistent/libVatixagent\.so: no such file
not on java.library.path|-Xcheck:jni -Djava.library.path=/nonexistent||libVatixagent\.so is not on java\.library\.path (/nonexistent)
CASES

# --seconds: the agent is stopped out of its hour-long sleep; no warning for
# a resource that is not sampled.
launch --seconds 2 ../data/AutoConfig.ini >"$root/timed.out" 2>&1
rc=$?
cat "$root/timed.out"
[ $rc -eq 0 ] || fail "exit status $rc after --seconds"
grep -q 'research_main returned 0' "$root/timed.out" || fail "no result line"
grep -q '^launcher: ' "$root/timed.out" && fail "a launcher line after a clean run"
tail -n 2 "$root/log/VorelAgent.log" | grep -q '^Ending prediction\. timeOfDay=' || fail "no shutdown after --seconds"
nojni "$root/timed.out"

# SIGTERM: the shutdown hook stops the agent before the JVM exits, and that
# stop is no start-up failure. The signal comes once the agent runs its
# cycle (a minute at most).
# The subshell execs the JVM, so that $! is the JVM's own process id and the
# signal reaches it; the previous run's debug log goes first, so that the
# wait below sees this run's start-up and not that one's.
rm -f "$root/log/VorelAgent.log"
(exec "$java" -Xcheck:jni -jar "$jar" --library "$lib" ../data/AutoConfig.ini) >"$root/term.out" 2>&1 &
pid=$!
trap 'kill -KILL $pid 2>/dev/null' EXIT
for _ in $(seq 600); do
  grep -q 'Before setInitialEventStates' "$root/log/VorelAgent.log" 2>/dev/null && break
  sleep 0.1
done
kill -TERM $pid
wait $pid
rc=$?
cat "$root/term.out"
[ $rc -eq 0 ] || fail "exit status $rc after SIGTERM, not 0"
tail -n 2 "$root/log/VorelAgent.log" | grep -q '^Ending prediction\. timeOfDay=' || fail "no shutdown on SIGTERM"
grep -q '^launcher: ' "$root/term.out" && fail "SIGTERM reported as a failure"
nojni "$root/term.out"

# Warnings of limits, against this machine's /proc: a file-handle limit so
# large that any use reads 0.00 %, and swap where the machine has none.
cat >"$root/data/limits.txt" <<'DECL'
BeginResourceDeclaration
BeginResourceInput FindObject (PercentFileDescriptorsUsed) FindInstance (_Total) FindCounter (Pct) WindowSize -1.
  NameIs (Handles) AnalyticalMethod 0 UpperLimitAbs 1e15 UpperLimitCalc 0 LowerLimitAbs 0 LowerLimitCalc 0
  CulpritMarker () EndResourceInput
BeginResourceInput FindObject (PercentSwapSpaceUsed) FindInstance (_Total) FindCounter (Pct) WindowSize -1.
  NameIs (Swap) AnalyticalMethod 0 UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs 0 LowerLimitCalc 0
  CulpritMarker () EndResourceInput
EndResourceDeclaration
DECL
echo "../data/ arch.dat ../data/s.txt a.log ../data/limits.txt 3600000 1 24 10 0 0" >"$root/data/limits.ini"
launch --seconds 1 ../data/limits.ini >"$root/limits.out" 2>&1
rc=$?
cat "$root/limits.out"
[ $rc -eq 0 ] || fail "limits: exit status $rc"
grep -q '^launcher: warning: Handles \[_Total\]: the limit is UpperLimitAbs 1000000000000000, so the [0-9]* handles in use read as 0\.00 % and a leak will not show; set UpperLimitAbs in \.\./data/limits\.txt' \
  "$root/limits.out" || fail "no warning of the file-handle limit"
if [ "$(awk '/^SwapTotal:/ {print $2}' /proc/meminfo)" = 0 ]; then
  grep -q '^launcher: warning: Swap \[_Total\]: this machine has no swap' "$root/limits.out" || fail "no warning of swap"
else
  grep -q '^launcher: warning: Swap' "$root/limits.out" && fail "a warning of swap on a machine with swap"
fi
[ "$(grep -c '^launcher: warning: ' "$root/limits.out")" -le 2 ] || fail "more warnings than resources"

# --init: a working tree whose printed command runs the agent, which samples.
launch --init "$root/tree" >"$root/init.out" 2>&1
rc=$?
cat "$root/init.out"
[ $rc -eq 0 ] || fail "--init: exit status $rc"
for d in work log tempdata data; do [ -d "$root/tree/$d" ] || fail "--init made no $d/"; done
printf '../data/ archive.dat ../data/scratchpad.txt analysis.log ../data/res.txt 5000 1 24 10 0 0\n[settings]\nprofile=lean\nlog=cycle\n' \
  | cmp -s - "$root/tree/data/AutoConfig.ini" || fail "--init wrote the configuration <$(cat "$root/tree/data/AutoConfig.ini")>"
command=$(grep -A1 '^Run the agent with:$' "$root/init.out" | tail -n 1)
case "$command" in
  "  cd $root/tree/work && java -jar "*" --library $lib ../data/AutoConfig.ini") ;;
  *) fail "--init printed <$command>" ;;
esac
fdlimit() { awk '/FindObject \(PercentFileDescriptorsUsed\)/ {fd = 1} fd && /UpperLimitAbs/ {print $2; exit}' "$1"; }
limit=$(fdlimit "$root/tree/data/res.txt")
awk -v l="$limit" 'BEGIN {exit !(l > 0)}' || fail "--init declared file handles with UpperLimitAbs <$limit>"
# The command as printed, "cd DIR && java ...", with the java replacing the
# subshell, so that SIGTERM reaches it once the first archive line is there.
dir=${command#  cd } javacmd=${command#* && }
(cd "${dir%% && *}" && export JAVA_TOOL_OPTIONS=-Xcheck:jni && eval "exec $javacmd") >"$root/tree.out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  [ -s "$root/tree/data/archive.dat" ] && break
  sleep 0.1
done
kill -TERM $pid
wait $pid
rc=$?
cat "$root/tree.out"
[ -s "$root/tree/data/archive.dat" ] || fail "no archive line in the laid-out tree"
[ $rc -eq 0 ] || fail "the printed command: exit status $rc after SIGTERM, not 0"
tail -n 2 "$root/tree/log/VorelAgent.log" | grep -q '^Ending prediction\. timeOfDay=' || fail "no shutdown of the tree's agent"
# The tree's log is the cycle log: the setting, the RIDs named, a line per
# cycle and resource, and no trace of a file opened.
grep -q '^Setting log = cycle$' "$root/tree/log/VorelAgent.log" || fail "the tree's agent did not take log=cycle"
grep -q '^Setting profile = lean$' "$root/tree/log/VorelAgent.log" || fail "the tree's agent did not take profile=lean"
grep -q '^RID 1 is PercentProcessesUsed _Total PercentProcessesUsed$' "$root/tree/log/VorelAgent.log" \
  || fail "the tree's cycle log names no RID 1"
grep -qE '^RID 1 [0-9]+\.[0-9]{2} [0-9]+/[0-9]+ no model$' "$root/tree/log/VorelAgent.log" || fail "no cycle line of RID 1"
sed -n '/^Setting log = cycle$/,$p' "$root/tree/log/VorelAgent.log" | grep -q 'fopen(' && fail "a trace in the cycle log"
grep -q 'FATAL' "$root/tree.out" && fail "a fatal event in the laid-out tree"
grep -q '^launcher: ' "$root/tree.out" && fail "a launcher warning or failure in the laid-out tree"
read -r -a first <"$root/tree/data/archive.dat"
[ ${#first[@]} -ge 10 ] || fail "the archive's first line holds fewer than three resources: ${first[*]}"
rewritten=$(fdlimit "$root/tree/data/res.txt")
awk -v a="$limit" -v b="$rewritten" 'BEGIN {exit !(a == b)}' \
  || fail "the rewritten declarations hold the limit <$rewritten>, not <$limit>"
nojni "$root/tree.out"
# A second --init leaves the tree as it is.
cp "$root/tree/data/res.txt" "$root/res.before"
launch --init "$root/tree" >"$root/again.out" 2>&1
rc=$?
cat "$root/again.out"
[ $rc -eq 1 ] || fail "a second --init: exit status $rc, not 1"
grep -q "^launcher: $root/tree/data/AutoConfig.ini exists; --init does not overwrite a working tree$" "$root/again.out" \
  || fail "a second --init: no reason"
cmp -s "$root/res.before" "$root/tree/data/res.txt" || fail "a second --init changed res.txt"

# The usage names the command to type.
launch --help >"$root/help.out" 2>&1
rc=$?
cat "$root/help.out"
[ $rc -eq 0 ] || fail "--help: exit status $rc"
grep -qF "usage: java -jar $jar [--library PATH]" "$root/help.out" || fail "--help: no usage with the command"
# Every option of the usage lines, and CONFIG, has a line of its own that explains it.
for option in CONFIG $(grep -E '^(usage:| {7}java)' "$root/help.out" | grep -oE -- '--[a-z-]+' | sort -u); do
  grep -qE "^  (-h, )?$option( [][A-Z:]+)? {2,}[a-z]" "$root/help.out" || fail "--help: $option is not explained"
done
launch --no-such-option >"$root/bad.out" 2>&1
rc=$?
[ $rc -eq 2 ] || fail "an unknown option: exit status $rc, not 2"
grep -q '^unknown option --no-such-option$' "$root/bad.out" || fail "an unknown option: no message"
"$java" -jar "$jar" --demo --help >"$root/demohelp.out" 2>&1
rc=$?
cat "$root/demohelp.out"
[ $rc -eq 0 ] || fail "--demo --help: exit status $rc"
grep -qF "usage: java -jar $jar --demo [--library PATH]" "$root/demohelp.out" || fail "--demo --help: no usage"

rm -rf "$root"
echo "PASS launcher"
