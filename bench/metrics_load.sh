#!/bin/bash
# The host's /metrics under load against the agent's cycle time: 50 clients
# scraping back to back and 20 silent connections for a minute, after a
# quiet minute (bench/MetricsLoad.java says what is measured), in a JVM with
# the systemd unit's heap bound. Build first; the run lives in a scratch
# directory under /tmp, removed afterwards.
#
#   bench/metrics_load.sh [PHASE_SECONDS] [CLIENTS] [SILENT] [WARMUP_SECONDS]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${VATIX_BUILD:-$repo/build}
scratch=$(mktemp -d /tmp/vatix-metrics-load-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/work"
cd "$scratch/work"
java -Xmx64m -cp "$build/host/VorelAgentHost.jar" "$repo/bench/MetricsLoad.java" "$build/libVatixagent.so" "$repo/samples" \
  "${1:-60}" "${2:-50}" "${3:-20}" "${4:-10}"
