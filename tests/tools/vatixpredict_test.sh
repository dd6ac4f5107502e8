#!/bin/bash
# vatixpredict_test.sh CASE TOOL FIXTURES: one command-line case of the
# offline predictor; exits non-zero with a message when the case fails.
set -u
case_name=$1 tool=$2 fixtures=$3
work=$(mktemp -d /tmp/vatixpredict-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }

# n samples a minute apart from an epoch origin, value 10 + hours elapsed,
# with a comment and blank lines among them.
rising_series() {
    awk -v n="$1" 'BEGIN { print "# time value"; for (i = 0; i < n; i++) { printf "%d %.6f\n", 1700000000 + 60 * i, 10 + i / 60.0; if (i == 7) print "" } }'
}

# Checks out.txt: the model line, the exhaustion line, 200 "%f %f" points,
# grid from $1 to $2 seconds (since the first sample) in equal steps, and
# each value within 1e-4 relative of 10 + t/3600.
check_rising_prediction() {
    awk -v from="$1" -v to="$2" -v fixed='^-?[0-9]+[.][0-9][0-9][0-9][0-9][0-9][0-9]$' '
        NR == 1 { if ($0 !~ /^model: (simple linear regression|hinge regression|3-segment linear regression)$/) { print "model line: " $0; bad = 1 }; next }
        NR == 2 { if ($0 !~ /^exhaustion: ([0-9]+[.][0-9][0-9] hours|none within horizon)$/) { print "exhaustion line: " $0; bad = 1 }; next }
        {
            if (NF != 2 || $1 !~ fixed || $2 !~ fixed) { print "not a %f %f line: " $0; bad = 1 }
            t[NR - 2] = $1
            want = 10 + $1 / 3600
            if ((($2 - want) > 1e-4 * want) || ((want - $2) > 1e-4 * want)) { print "value at " $1 ": " $2 " want " want; bad = 1 }
        }
        END {
            if (NR != 202) { print "lines: " NR; exit 1 }
            if (t[1] != sprintf("%.6f", from)) { print "first grid time " t[1]; bad = 1 }
            if (t[200] - to > 1e-3 * (to + 1) || to - t[200] > 1e-3 * (to + 1)) { print "last grid time " t[200]; bad = 1 }
            step = (to - from) / 199
            for (j = 2; j <= 200; j++) if (t[j] - t[j - 1] - step > 0.01 || step - (t[j] - t[j - 1]) > 0.01) { print "step at " j; bad = 1; break }
            exit bad
        }' out.txt || fail "unexpected prediction (above)"
}

case $case_name in
line_from_file)
    rising_series 300 >series.txt
    "$tool" series.txt >out.txt 2>err.txt || fail "exit status $?"
    [ -s err.txt ] && fail "unexpected standard error: $(cat err.txt)"
    # the horizon counts from the newest sample, 299 minutes after the first
    check_rising_prediction 17940 $((17940 + 172800))
    ;;
horizon_options)
    rising_series 500 >series.txt
    "$tool" --from-hours 1 --to-hours=2.5 series.txt >out.txt || fail "exit status $?"
    check_rising_prediction $((29940 + 3600)) $((29940 + 9000))
    ;;
same_from_stdin)
    rising_series 300 >series.txt
    "$tool" series.txt >file.txt || fail "file: exit status $?"
    "$tool" <series.txt >stdin.txt || fail "stdin: exit status $?"
    "$tool" - <series.txt >dash.txt || fail "dash: exit status $?"
    cmp -s file.txt stdin.txt || fail "standard input differs from the file"
    cmp -s file.txt dash.txt || fail "\"-\" differs from the file"
    ;;
constant_series)
    awk 'BEGIN { for (i = 0; i < 250; i++) printf "%d 42\n", 5000 + 30 * i }' >series.txt
    "$tool" series.txt >out.txt || fail "exit status $?"
    [ "$(head -n 1 out.txt)" = "model: simple linear regression" ] || fail "model line: $(head -n 1 out.txt)"
    [ "$(sed -n 2p out.txt)" = "exhaustion: none within horizon" ] || fail "exhaustion line: $(sed -n 2p out.txt)"
    # the newest sample, 249 half-minutes after the first, starts the grid
    [ "$(sed -n 3p out.txt)" = "7470.000000 42.000000" ] || fail "first point: $(sed -n 3p out.txt)"
    [ "$(tail -n +3 out.txt | awk '$2 != "42.000000"' | wc -l)" = 0 ] || fail "a value other than 42"
    ;;
too_few_samples)
    rising_series 199 >series.txt
    "$tool" series.txt >out.txt 2>err.txt || fail "exit status $?"
    [ "$(cat out.txt)" = "model: Not enough data: no model selected" ] || fail "output: $(cat out.txt)"
    : >empty.txt
    "$tool" empty.txt >out.txt || fail "empty input: exit status $?"
    [ "$(cat out.txt)" = "model: Not enough data: no model selected" ] || fail "empty input output: $(cat out.txt)"
    ;;
malformed_line)
    "$tool" "$fixtures/malformed.txt" >out.txt 2>err.txt
    status=$?
    [ $status = 2 ] || fail "exit status $status"
    grep -q "malformed.txt:4: " err.txt || fail "message does not name line 4: $(cat err.txt)"
    [ -s out.txt ] && fail "printed a prediction for bad input"
    "$tool" <"$fixtures/three_numbers.txt" >out.txt 2>err.txt
    status=$?
    [ $status = 2 ] || fail "three numbers: exit status $status"
    grep -q "standard input:2: " err.txt || fail "three numbers: $(cat err.txt)"
    ;;
missing_file)
    "$tool" no-such-series.txt >out.txt 2>err.txt
    status=$?
    [ $status = 2 ] || fail "exit status $status"
    grep -q "no-such-series.txt" err.txt || fail "message does not name the file: $(cat err.txt)"
    ;;
bad_options)
    for args in "--from-hours" "--from-hours abc" "--to-hours=" "--bogus" "--from-hours 5 --to-hours 1" "a.txt b.txt" \
                "--lower" "--upper=" "--upper 1e999" "--lower x5"; do
        # shellcheck disable=SC2086
        "$tool" $args </dev/null >out.txt 2>err.txt
        status=$?
        [ $status = 2 ] || fail "\"$args\": exit status $status"
        [ -s err.txt ] || fail "\"$args\": no message"
    done
    ;;
out_of_range)
    # Numbers the agent cannot hold: values and limits beyond a 32-bit
    # float, times further than that from the first, horizon hours beyond
    # its 32-bit hours. Each exits 2 with a message naming the line or the
    # option, and prints nothing.
    rising_series 300 >series.txt
    while IFS='|' read -r what args input named; do
        if [ -n "$input" ]; then printf '%b' "$input" >in.txt; else cp series.txt in.txt; fi
        # shellcheck disable=SC2086
        "$tool" $args in.txt >out.txt 2>err.txt
        status=$?
        [ $status = 2 ] || fail "$what: exit status $status"
        grep -q -e "$named" err.txt || fail "$what: the message does not name $named: $(cat err.txt)"
        [ -s out.txt ] && fail "$what: printed $(head -c 200 out.txt)"
    done <<'CASES'
a value of 1e40||0 1\n60 1e40\n|in.txt:2: value
a value just beyond the float range||# x\n0 -3.4028236e38\n|in.txt:2: value
a time 1e39 s after the first||100 1\n1e39 2\n|in.txt:2: time
a time 1e39 s before the first goes backwards||0 1\n60 1\n-1e39 2\n|in.txt:3: the time goes backwards
a horizon end of 1e300 hours|--to-hours 1e300||--to-hours
a horizon end of 2^31 hours|--to-hours=2147483648||--to-hours
a horizon start of -2^31 - 1 hours|--from-hours -2147483649||--from-hours
an upper limit of 1e39|--upper 1e39||--upper
a lower limit of -1e39|--lower=-1e39||--lower
infinity|--upper inf||--upper
CASES
    # the largest numbers it can hold are taken
    printf '0 3.4028234e38\n3.4e38 -3.4028234e38\n' >edge.txt
    "$tool" --from-hours -2147483648 --to-hours 2147483647 --upper 3.4e38 --lower -3.4e38 edge.txt >out.txt 2>err.txt ||
        fail "largest numbers: exit status $?: $(cat err.txt)"
    [ "$(cat out.txt)" = "model: Not enough data: no model selected" ] || fail "largest numbers: $(cat out.txt)"
    # a whole prediction over the longest horizon stays finite
    "$tool" --to-hours 2147483647 series.txt >out.txt 2>err.txt || fail "longest horizon: exit status $?"
    grep -q -i -E 'nan|inf' out.txt && fail "longest horizon: $(grep -i -m 3 -E 'nan|inf' out.txt)"
    [ "$(wc -l <out.txt)" = 202 ] || fail "longest horizon: $(wc -l <out.txt) lines"
    ;;
bounded_input)
    # A line without end (NUL bytes, as from /dev/zero) ends at the line
    # bound, from a file and from standard input; a line of exactly the
    # bound is taken; a NUL byte inside a short line is no number.
    head -c 3000000 /dev/zero >zeros.txt
    "$tool" zeros.txt >out.txt 2>err.txt
    status=$?
    [ $status = 2 ] || fail "zeros: exit status $status"
    grep -q "zeros.txt:1: the line is longer than 1048576 bytes" err.txt || fail "zeros: $(cat err.txt)"
    [ -s out.txt ] && fail "zeros: printed $(head -c 200 out.txt)"
    head -c 3000000 /dev/zero | "$tool" >out.txt 2>err.txt
    status=$?
    [ $status = 2 ] || fail "zeros on standard input: exit status $status"
    grep -q "standard input:1: the line is longer" err.txt || fail "zeros on standard input: $(cat err.txt)"
    { rising_series 300; awk 'BEGIN { printf "#"; for (i = 1; i < 1048576; i++) printf "x"; print "" }'; } >edge.txt
    "$tool" edge.txt >out.txt 2>err.txt || fail "a line of 1048576 bytes: exit status $?: $(head -c 200 err.txt)"
    { rising_series 300; awk 'BEGIN { printf "#"; for (i = 0; i < 1048576; i++) printf "x"; print "" }'; } >over.txt
    "$tool" over.txt >out.txt 2>err.txt
    status=$?
    [ $status = 2 ] || fail "a line of 1048577 bytes: exit status $status"
    grep -q "over.txt:303: the line is longer" err.txt || fail "a line of 1048577 bytes: $(cat err.txt)"
    printf '0 1\n60 2\0junk\n' >nul.txt
    "$tool" nul.txt >out.txt 2>err.txt
    status=$?
    [ $status = 2 ] || fail "NUL byte: exit status $status"
    grep -q "nul.txt:2: " err.txt || fail "NUL byte: $(cat err.txt)"
    ;;
times_backwards)
    # As vatixreplay: a time before the one of the line before is refused,
    # naming the line; equal times are taken.
    printf '# t v\n100 1\n\n50 2\n' >back.txt
    "$tool" back.txt >out.txt 2>err.txt
    status=$?
    [ $status = 2 ] || fail "exit status $status"
    grep -q "back.txt:4: the time goes backwards: 50 after 100" err.txt || fail "message: $(cat err.txt)"
    [ -s out.txt ] && fail "printed $(head -c 200 out.txt)"
    printf '100 1\n100 2\n160 3\n' >equal.txt
    "$tool" equal.txt >out.txt 2>err.txt || fail "equal times: exit status $?: $(cat err.txt)"
    ;;
samples_bound)
    # Built with a bound of 300 samples: 300 are taken, the 301st is refused
    # naming its line.
    rising_series 300 >series.txt
    "$tool" series.txt >out.txt 2>err.txt || fail "300 samples: exit status $?: $(cat err.txt)"
    check_rising_prediction 17940 $((17940 + 172800))
    rising_series 301 >series.txt
    "$tool" series.txt >out.txt 2>err.txt
    status=$?
    [ $status = 2 ] || fail "301 samples: exit status $status"
    grep -q "series.txt:303: more than 300 samples" err.txt || fail "301 samples: $(cat err.txt)"
    [ -s out.txt ] && fail "301 samples: printed $(head -c 200 out.txt)"
    ;;
exhaustion_line)
    # 300 samples of 10 + hours elapsed: the newest (4.98 h) is at 14.98, the
    # default limit 100 lies beyond the 48 hours, --upper 20 at 10 hours.
    rising_series 300 >series.txt
    newest=$((299 * 60))
    # the first grid time (steps of 48 h / 199 from the newest sample) at or
    # past 36000 s and after the newest sample, in hours from the newest sample
    want=$(awk -v newest=$newest 'BEGIN { step = 172800 / 199; for (j = 0; j < 200; j++) { t = newest + j * step; if (t > newest && 10 + t / 3600 >= 20 + 1e-9) { printf "%.2f", (t - newest) / 3600; exit } } }')
    "$tool" series.txt >out.txt || fail "exit status $?"
    [ "$(sed -n 2p out.txt)" = "exhaustion: none within horizon" ] || fail "default limit: $(sed -n 2p out.txt)"
    "$tool" --upper 20 series.txt >out.txt || fail "exit status $?"
    [ "$(sed -n 2p out.txt)" = "exhaustion: $want hours" ] || fail "--upper 20: $(sed -n 2p out.txt), want $want"
    # a limit already passed: the crossing is the first grid time after the newest sample
    "$tool" --upper=12 series.txt >out.txt || fail "exit status $?"
    first=$(awk -v newest=$newest 'BEGIN { step = 172800 / 199; for (j = 0; j < 200; j++) { t = newest + j * step; if (t > newest) { printf "%.2f", (t - newest) / 3600; exit } } }')
    [ "$(sed -n 2p out.txt)" = "exhaustion: $first hours" ] || fail "--upper 12: $(sed -n 2p out.txt), want $first"
    # falling by 2 an hour to a lower limit, with the upper one switched off
    awk 'BEGIN { for (i = 0; i < 300; i++) printf "%d %.6f\n", 60 * i, 50 - i / 30.0 }' >falling.txt
    "$tool" --lower 0 --upper -1 falling.txt >out.txt || fail "exit status $?"
    want=$(awk -v newest=$newest 'BEGIN { step = 172800 / 199; for (j = 0; j < 200; j++) { t = newest + j * step; if (t > newest && 50 - 2 * t / 3600 <= -1e-9) { printf "%.2f", (t - newest) / 3600; exit } } }')
    [ "$(sed -n 2p out.txt)" = "exhaustion: $want hours" ] || fail "--lower 0: $(sed -n 2p out.txt), want $want"
    "$tool" --lower -1 --upper -1 falling.txt >out.txt || fail "exit status $?"
    [ "$(sed -n 2p out.txt)" = "exhaustion: none within horizon" ] || fail "no limits: $(sed -n 2p out.txt)"
    ;;
*)
    fail "unknown case"
    ;;
esac
exit 0
