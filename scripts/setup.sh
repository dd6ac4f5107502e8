#!/bin/bash
# Installs what the project needs on a fresh Debian machine: each package is
# checked with dpkg; when any is missing the package lists are updated once
# and the missing ones installed.
set -euo pipefail
# libopenblas0-serial: the LAPACK provider, single-threaded (the agent starts
# no threads in its host); the build links liblapack.so.3 and libblas.so.3,
# which the alternatives point at OpenBLAS once it is installed (README,
# "LAPACK provider").
# prometheus-node-exporter and curl: bench/peer_compare.sh; prometheus (its
# server and promtool) and jq, which reads its API's answers:
# bench/forecast_corpus.sh.
packages=(cmake g++ clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev liblapack-dev libblas-dev
          libopenblas0-serial openjdk-17-jdk-headless gnuplot-nox locales prometheus prometheus-node-exporter curl
          jq)
# Headless Chromium looks at the status page in the demonstration's test.
packages+=(chromium fonts-dejavu-core)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
