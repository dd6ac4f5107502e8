#!/bin/bash
# The demonstration, from a fresh checkout:
#
#   bash scripts/demo.sh [--headroom N] [--rate N] [--timeout S]
#
# sets up what is missing (scripts/setup.sh), builds into build/, and runs
# the agent on this machine in demo-run/ (work/ as the working directory,
# with log/, tempdata/, data/ and output/ beside it) while the JVM leaks
# file handles toward a limit set a few thousand handles above the current
# use. Within about six minutes it shows an exhaustion event, its culprits
# and a PNG chart in demo-run/output/; then the leak ends, the agent
# withdraws its notification about a minute later, and the run lists every
# file it wrote. The options go to the demonstration (see Demo.java).
set -euo pipefail
for arg in "$@"; do
  case "$arg" in
    -h|--help)
      echo "usage: bash scripts/demo.sh [--headroom N] [--rate N] [--timeout S]"
      echo "  --headroom N  the file-handle limit lies N handles above the use at the start (default 3600)"
      echo "  --rate N      the leak makes the use climb N handles a second (default 10)"
      echo "  --timeout S   fail when no exhaustion event has come after S seconds (default 390)"
      exit 0 ;;
  esac
done
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$project"

if [ -f scripts/setup.sh ]; then
  bash scripts/setup.sh
fi
for tool in cmake javac java gnuplot; do
  command -v "$tool" >/dev/null || { echo "demo.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target Vatixagent VorelAgentHost

library=$(find build -maxdepth 1 -name libVatixagent.so | head -n 1)
jar=$(find build/host -maxdepth 1 -name 'VorelAgentHost*.jar' | head -n 1)
[ -n "$library" ] && [ -n "$jar" ] || { echo "demo.sh: the build left no library or host jar" >&2; exit 1; }

run="$project/demo-run"
rm -rf "$run"
mkdir -p "$run/work" "$run/log" "$run/tempdata" "$run/data" "$run/output"
cd "$run/work"
exec java -Djava.library.path="$project/$(dirname "$library")" -cp "$project/$jar" \
  com.norq.sysmgt.tesk.VorelAgent.cli.Launcher --demo "$@"
