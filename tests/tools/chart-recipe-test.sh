#!/bin/bash
# The README's recipe for a chart after any run, without a display: one
# resource's column of the archive, the offline prediction over it, and
# gnuplot's PNG terminal. A data line gnuplot cannot read is an error, but
# a missing file only a warning with exit status 0: the output counts too.
#   chart-recipe-test.sh VATIXPREDICT
set -u
tool=$1
work=$(mktemp -d /tmp/vatix-chart-XXXXXX) || exit 2
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
fail() { echo "FAIL: $*"; exit 1; }

# An archive as the agent writes it: time, then RID, status and value of
# each resource; RID 1 climbs, RID 2 stays put.
awk 'BEGIN { for (i = 0; i < 250; i++) printf "%d 1 0 %.2f 2 0 7.50 \n", 1797600000 + 5 * i, 20 + i * 0.2 }' >archive.dat

# The recipe, as the README gives it.
awk '{for (i = 2; i + 2 <= NF; i += 3) if ($i == 1) {if (t0 == "") t0 = $1; print $1 - t0, $(i + 2)}}' archive.dat > samples.txt
"$tool" --to-hours 1 samples.txt > curve.txt
gnuplot -e "set terminal png size 900,600; set output 'curve.png'" \
        -e "plot 'curve.txt' every ::2 with lines title 'prediction', 'samples.txt' with points title 'samples'" \
        >gnuplot.out 2>&1
rc=$?
cat gnuplot.out

[ "$(wc -l <samples.txt)" -eq 250 ] || fail "samples.txt holds $(wc -l <samples.txt) lines, not 250"
[ "$(head -n 1 samples.txt)" = "0 20.00" ] && [ "$(tail -n 1 samples.txt)" = "1245 69.80" ] \
  || fail "samples.txt runs from <$(head -n 1 samples.txt)> to <$(tail -n 1 samples.txt)>"
head -n 1 curve.txt | grep -q '^model: ' || fail "no model line in curve.txt"
[ $rc -eq 0 ] || fail "gnuplot exited with $rc"
grep -qiE 'warning|bad data' gnuplot.out && fail "gnuplot complained"
[ "$(head -c 8 curve.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "curve.png is no PNG"
echo "PASS chart recipe"
