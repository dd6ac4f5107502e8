#!/bin/bash
# Installs what is missing, builds, and runs the agent through the reference
# Java host with the sample configuration for SECONDS seconds (default 30;
# 0 runs until Ctrl-C). The run lives in out/run/: work/ is the agent's
# working directory, its debug log is out/run/log/VorelAgent.log and its
# data (archive, trend files, reports) go to out/run/data/.
#
#   scripts/run-agent.sh [SECONDS]
set -euo pipefail
usage() {
  echo "usage: bash scripts/run-agent.sh [SECONDS]"
  echo "  Installs what is missing, builds, and runs the agent with the sample configuration"
  echo "  (samples/) for SECONDS seconds (default 30; 0 runs until Ctrl-C). The run lives in"
  echo "  out/run/: the debug log is out/run/log/VorelAgent.log, the agent's data out/run/data/."
  echo "  -h, --help  print this text and exit"
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
if [ $# -gt 1 ] || ! [[ ${1:-30} =~ ^[0-9]+$ ]]; then
  echo "run-agent.sh: expected a number of seconds, got: $*" >&2
  usage >&2
  exit 2
fi
cd "$(dirname "$0")/.."
repo=$(pwd)
seconds=${1:-30}

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target Vatixagent VorelAgentHost

run=$repo/out/run
mkdir -p "$run/work" "$run/log" "$run/tempdata" "$run/data"
cp samples/AutoConfig.ini "$run/data/AutoConfig.ini"
[ -f "$run/data/res.txt" ] || cp samples/res.txt "$run/data/res.txt"

cd "$run/work"
echo "Running the agent for ${seconds} s (Ctrl-C stops it); debug log: $run/log/VorelAgent.log"
status=0
java -jar "$repo/build/host/VorelAgentHost.jar" --library "$repo/build/libVatixagent.so" \
  --seconds "$seconds" ../data/AutoConfig.ini || status=$?
echo "--- last lines of the debug log ---"
tail -n 20 "$run/log/VorelAgent.log" || true
exit $status
