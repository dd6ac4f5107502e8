#!/bin/bash
# The operator's commands answer --help: usage on standard output, exit 0,
# and nothing else done (no setup, no build, no agent). A wrong command line
# gives the usage on standard error and exit 2.
#   help-test.sh JAVA HOST_JAR PROJECT_DIR
set -u
java=$1 jar=$2 project=$3
root=$(mktemp -d /tmp/vatix-help-XXXXXX) || exit 2
fail() { echo "FAIL: $*"; echo "scratch directory kept: $root"; exit 1; }

# Every program the scripts would run to set up, build or start the agent
# records its call instead.
mkdir -p "$root/bin"
for tool in dpkg apt-get sudo cmake java nproc; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$root" >"$root/bin/$tool"
  chmod +x "$root/bin/$tool"
done
viewer=(env PATH="$root/bin:$PATH" "$java" -cp "$jar" com.norq.sysmgt.tesk.VorelAgent.TrendViewer)

# case | command | exit status | the stream that carries the usage | a text it holds
n=0
while IFS='|' read -r name command status stream text; do
  [ -n "$name" ] || continue
  n=$((n + 1))
  case $command in
    viewer*) cmd=("${viewer[@]}" ${command#viewer}) ;;
    *) cmd=(env PATH="$root/bin:$PATH" bash "$project/scripts/"$command) ;;
  esac
  rm -f "$root/calls"
  (cd "$root" && "${cmd[@]}") >"$root/$n.out" 2>"$root/$n.err" </dev/null
  rc=$?
  echo "--- $name: exit $rc"; cat "$root/$n.out" "$root/$n.err"
  [ $rc -eq "$status" ] || fail "$name: exit status $rc, not $status"
  other=err; [ "$stream" = err ] && other=out
  grep -qF -- "$text" "$root/$n.$stream" || fail "$name: no <$text> on std$stream"
  [ ! -s "$root/$n.$other" ] || fail "$name: std$other is not empty"
  [ ! -e "$root/calls" ] || fail "$name: ran $(cat "$root/calls")"
done <<'CASES'
viewer --help|viewer --help|0|out|  --instance TEXT  with --resource: the resource of this instance
viewer -h|viewer -h|0|out|usage: TrendViewer [--library PATH] [--seconds N]
viewer --help after options|viewer --seconds 3 --help|0|out|  --png FILE       with --resource: also draw the chart
viewer unknown option|viewer --bogus CONFIG|2|err|unexpected argument --bogus
viewer no configuration|viewer --seconds 3|2|err|usage: TrendViewer
run-agent --help|run-agent.sh --help|0|out|usage: bash scripts/run-agent.sh [SECONDS]
run-agent -h|run-agent.sh -h|0|out|0 runs until Ctrl-C
run-agent not a number|run-agent.sh soon|2|err|run-agent.sh: expected a number of seconds, got: soon
run-agent two arguments|run-agent.sh 5 6|2|err|usage: bash scripts/run-agent.sh
demo --help|demo.sh --help|0|out|--headroom N
CASES
rm -rf "$root"
echo "PASS"
