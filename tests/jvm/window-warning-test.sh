#!/bin/bash
# The launcher warns of a window that can never predict: at 60 s per sample
# and a 24 h forecast, the automatic window of 2.4 h holds 144 samples, fewer
# than the 200 a model needs. With the automatic interval (300 samples per
# window) the same declarations give no warning, though the first run's log
# is still there when the second run starts.
#   window-warning-test.sh JAVA HOST_JAR LIBRARY [SANITIZER_RUNTIMES]
. "$(dirname "$0")/launcher-common.sh" windows "$@"

# Processes: predicted, automatic window. File handles: not predicted.
cat >"$root/data/res.txt" <<'DECL'
BeginResourceDeclaration
BeginResourceInput FindObject (PercentProcessesUsed) FindInstance (_Total) FindCounter (PercentProcessesUsed)
  WindowSize -1. NameIs (Processes) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs -1
  LowerLimitCalc -1 CulpritMarker () EndResourceInput
BeginResourceInput FindObject (PercentFileDescriptorsUsed) FindInstance (_Total) FindCounter (Pct)
  WindowSize -1. NameIs (Handles) AnalyticalMethod 0 UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs -1
  LowerLimitCalc -1 CulpritMarker () EndResourceInput
EndResourceDeclaration
DECL

# run_with <msecpersample> <output>: three seconds of the agent at that
# interval; fails on a bad exit status or a JNI warning.
run_with() {
  echo "../data/ arch.dat ../data/s.txt a.log ../data/res.txt $1 1 24 10 0 0" >"$root/data/AutoConfig.ini"
  launch --seconds 3 ../data/AutoConfig.ini >"$2" 2>&1
  local rc=$?
  cat "$2"
  [ $rc -eq 0 ] || fail "exit status $rc at msecpersample $1"
  nojni "$2"
}

run_with 60000 "$root/short.out"
[ "$(grep -c '^warning:' "$root/short.out")" -eq 1 ] || fail "not exactly one warning line"
warning=$(grep '^warning:' "$root/short.out")
for part in 'Processes (PercentProcessesUsed _Total PercentProcessesUsed)' 'holds 144 samples' \
            'the 200 a prediction needs' 'msecpersample -1 gives 300 samples per window'; do
  case "$warning" in *"$part"*) ;; *) fail "the warning lacks <$part>: $warning" ;; esac
done
[ "$(grep -c '^Short window: ' "$root/log/VorelAgent.log")" -eq 1 ] || fail "not one log line for the short window"

run_with -1 "$root/auto.out"
grep -q '^warning:' "$root/auto.out" && fail "a warning with 300 samples per window"
grep -q 'research_main returned 0' "$root/auto.out" || fail "no result line"

rm -rf "$root"
echo "PASS window warning"
