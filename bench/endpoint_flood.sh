#!/bin/bash
# The host's endpoint under a connection flood (bench/EndpointFlood.java
# says what is measured): the launcher's own endpoint, the same over HTTPS
# with basic auth (--web-config), then the JDK's com.sun.net.httpserver
# serving the same agent, each in a process of its own on 127.0.0.1,
# stopped by its process id.
#
#   bench/endpoint_flood.sh [--build DIR] [--only launcher|launcher-tls|jdk] [SECONDS] [SLOW] [FAST] [HEAP] [FDLIMIT]
#
# Defaults: 30 s, 300 slow and 500 fast clients, -Xmx64m (the unit's), a
# descriptor limit of 70. Exits 1 when a server missed its target.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build only=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd) || exit 2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) break ;;
  esac
done
jar=$build/host/VorelAgentHost.jar lib=$build/libVatixagent.so
[ -f "$jar" ] && [ -f "$lib" ] || { echo "endpoint_flood: build the project first" >&2; exit 2; }
rc=0
for server in launcher launcher-tls jdk; do
  [ -n "$only" ] && [ "$only" != "$server" ] && continue
  # The host jar's manifest brings Bouncy Castle, which makes the bcrypt hash.
  java -cp "$jar" "$repo/bench/EndpointFlood.java" "$jar" "$lib" "$repo" "$server" "${1:-30}" "${2:-300}" "${3:-500}" \
    "${4:-64m}" "${5:-70}" || rc=1
done
exit $rc
