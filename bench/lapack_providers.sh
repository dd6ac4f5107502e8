#!/bin/bash
# Runs build/bench/lapack_bench once per LAPACK provider and round, each in
# its own process with the provider's directories first on LD_LIBRARY_PATH,
# rounds interleaved so that a change in the machine's load falls on all
# providers alike. Prints the median time per provider of dgels and of the
# fits' solve (lsq_solve) at each shape and of the whole selection at each
# window size (through dgels, /1, and as the agent runs it, /0), the fastest
# provider, whether each provider's selections through dgels and direct
# predicted the same values bit for bit, whether every provider selects the
# same models with curves equal to 1e-5 relative to the first one's, and
# whether any started threads.
#
# Usage: bench/lapack_providers.sh [ROUNDS] [name=dir[:dir...] ...]
# Without providers named, it takes those installed of: the reference
# LAPACK and BLAS, OpenBLAS serial, ATLAS, and the reference LAPACK on BLIS
# serial (BLIS provides BLAS only).
set -uo pipefail
cd "$(dirname "$0")/.."
bench=build/bench/lapack_bench
[ -x "$bench" ] || { echo "build $bench first (see bench/README.md)" >&2; exit 2; }
rounds=3
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then rounds=$1; shift; fi

L=/usr/lib/x86_64-linux-gnu
names=() paths=()
add() { names+=("$1"); paths+=("$2"); }
if [ $# -gt 0 ]; then
  for spec in "$@"; do add "${spec%%=*}" "${spec#*=}"; done
else
  [ -e $L/lapack/liblapack.so.3 ] && [ -e $L/blas/libblas.so.3 ] && add reference "$L/lapack:$L/blas"
  [ -e $L/openblas-serial/liblapack.so.3 ] && add openblas-serial "$L/openblas-serial"
  [ -e $L/atlas/liblapack.so.3 ] && add atlas "$L/atlas"
  [ -e $L/lapack/liblapack.so.3 ] && [ -e $L/blis-serial/libblas.so.3 ] && add lapack-on-blis-serial "$L/lapack:$L/blis-serial"
fi
[ ${#names[@]} -gt 0 ] || { echo "no LAPACK provider found" >&2; exit 2; }

out=$(mktemp -d /tmp/vatix-lapack-XXXXXX)
trap 'rm -rf "$out"' EXIT
status=0
for ((r = 1; r <= rounds; r++)); do
  for i in "${!names[@]}"; do
    LD_LIBRARY_PATH="${paths[$i]}" "$bench" --benchmark_min_time=0.3 --benchmark_format=csv \
      --dump="$out/${names[$i]}.dump" >"$out/${names[$i]}.$r.csv" 2>/dev/null || {
      echo "${names[$i]}: lapack_bench failed" >&2; status=1; }
  done
done

for i in "${!names[@]}"; do
  n=${names[$i]}
  echo "${n}: $(grep -h '^dgels_ from' "$out/$n.1.csv")"
  grep -h '^threads after' "$out/$n.1.csv" | sed "s/^/${n}: /"
  for ((r = 1; r <= rounds; r++)); do
    if grep -q '^selections direct and through dgels: DIFFER' "$out/$n.$r.csv"; then
      echo "${n}: selections direct and through dgels differ in round $r  MISSED"; status=1
    fi
  done
  grep -h '^selections direct and through dgels' "$out/$n.1.csv" | sed "s/^/${n}: /"
done
echo
# One table: benchmark, then the median over the rounds for each provider (us).
printf '%-28s' benchmark; printf ' %14s' "${names[@]}"; echo
for i in "${!names[@]}"; do
  for ((r = 1; r <= rounds; r++)); do
    awk -F, -v p="$i" '/^"BM_/ { gsub(/"/, "", $1); sub(/\/manual_time/, "", $1); print p, $1, $3 }' "$out/${names[$i]}.$r.csv"
  done
done | sort -k2,2 -k1,1n -k3,3g | awk -v np="${#names[@]}" '
  { key = $2; p = $1; v[key, p, ++c[key, p]] = $3; if (!(key in seen)) { seen[key] = 1; order[++nk] = key } }
  END {
    for (k = 1; k <= nk; k++) {
      key = order[k]; line = sprintf("%-28s", key)
      for (p = 0; p < np; p++) { m = c[key, p]; med = m ? v[key, p, int((m + 1) / 2)] : -1; line = line sprintf(" %14.2f", med)
        if (key ~ /^BM_Selection\/[0-9]+\/0$/) total[p] += med }
      print line
    }
    line = sprintf("%-28s", "selection total")
    best = 0
    for (p = 0; p < np; p++) { line = line sprintf(" %14.2f", total[p]); if (total[p] < total[best]) best = p }
    print line
    print "fastest", best > "/dev/stderr"
  }' 2>"$out/fastest"
best=$(awk '{ print $2 }' "$out/fastest")
echo "fastest on the whole selection (500 + 2000 + 8640 samples): ${names[$best]}"

# Agreement with the first provider: same models, curves to 1e-5 relative.
first=${names[0]}
for i in "${!names[@]}"; do
  [ "$i" -eq 0 ] && continue
  n=${names[$i]}
  if awk '
    NR == FNR { ref[$1, $2] = $0; if ($2 != "model") val[$1, $2] = $3; next }
    $2 == "model" { if (ref[$1, $2] != $0) { print "  model differs at " $1 ": " $0; bad = 1 }; next }
    { a = val[$1, $2]; b = $3; d = a - b; if (d < 0) d = -d; s = a < 0 ? -a : a; t = b < 0 ? -b : b; if (t > s) s = t
      if (d > 1e-5 * s) { print "  curve differs at " $1 " point " $2 ": " a " against " b; bad = 1 } }
    END { exit bad }' "$out/$first.dump" "$out/$n.dump"; then
    echo "$n against $first: same models, curves within 1e-5 relative  ok"
  else
    echo "$n against $first: MISSED"; status=1
  fi
done
exit $status
