#!/bin/bash
# forecast-corpus-test.sh CASE GENERATOR SOURCE BUILD: one case of the
# forecast corpus and its benchmark (bench/forecast_corpus.sh); exits
# non-zero with a message when the case fails, 77 when Prometheus' tools
# are not installed.
#   regenerates     the generator writes exactly the committed corpus
#   plumbing        the benchmark on three short histories: both sides run,
#                   the peer's figures are those of Prometheus' rule
#                   manager, the table and the targets are printed
#   evaluation      the new rule's columns from canned decisions: the warning
#                   that stood at the limit, false periods, spike trips, and
#                   the three targets judged on them
#   index_disagrees a corpus whose index names the wrong truth is refused
set -u
case_name=$1 generator=$2 source=$3 build=$4
corpus=$source/tests/fixtures/forecast-corpus
bench=$source/bench/forecast_corpus.sh
work=$(mktemp -d /tmp/forecast-corpus-test-XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }
needPeer() {
  for tool in promtool prometheus jq curl; do
    command -v $tool >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
  done
}
# field NAME N: field N of history NAME's row of the table in out.txt.
field() { awk -v n="$1" -v f="$2" '$1 == n { print $f; exit }' "$work/out.txt"; }

case $case_name in
regenerates)
    "$generator" "$work/corpus" || fail "the generator failed"
    diff -r --exclude=generate.cpp "$corpus" "$work/corpus" >"$work/diff.txt" ||
        fail "the committed corpus is not what generate.cpp writes: $(head -n 20 "$work/diff.txt")"
    histories=$(grep -cv '^#' "$corpus/index.txt")
    [ "$histories" -ge 15 ] || fail "the index holds $histories histories"
    ;;
plumbing)
    needPeer
    "$generator" --set plumbing "$work/corpus" || fail "the generator failed"
    bash "$bench" --build "$build" --corpus "$work/corpus" --keep "$work/keep" >"$work/out.txt" 2>"$work/err.txt"
    rc=$?
    [ $rc -le 1 ] || fail "exit status $rc: $(cat "$work/err.txt")"
    cat "$work/out.txt"
    for name in p-fast-leak p-free-falling p-lone-spike; do
        grep -q "^$name " "$work/out.txt" || fail "no row for $name"
    done
    # The noise-free leaks (a quarter of a percent a minute from 30, and
    # from 70 down) meet the peer's condition from minute 121 on, so its
    # rule fires at minute 181, 99 minutes before the limit at minute 280,
    # and predict_linear's crossing is exact: lead 1.65 h, error 0.
    for name in p-fast-leak p-free-falling; do
        [ "$(field $name 2)" = 4.67 ] || fail "$name: truth $(field $name 2), not 4.67 h"
        [ "$(field $name 7) $(field $name 8)" = "1.65 +0.0" ] ||
            fail "$name: peer lead and error $(field $name 7) $(field $name 8), not 1.65 +0.0"
        # The agent warned before the limit (how early is the rule's business).
        [[ $(field $name 3) =~ ^[0-9]+[.][0-9][0-9]$ ]] || fail "$name: seed rule lead $(field $name 3)"
        [ "$(field $name 9) $(field $name 11)" = "0 0" ] || fail "$name: false events on a leak"
    done
    [ "$(field p-lone-spike 2) $(field p-lone-spike 7) $(field p-lone-spike 11)" = "never none 0" ] ||
        fail "p-lone-spike: peer $(field p-lone-spike 7) with $(field p-lone-spike 11) false firings"
    for target in "Leaks" "No exhaustion" "Spikes"; do
        grep -Eq "^$target( \\(new rule [^)]*\\))?: .*(ok|MISSED)" "$work/out.txt" || fail "no target line for $target"
    done
    grep -q 'rule not available' "$work/out.txt" || [[ $(field p-fast-leak 5) =~ ^([0-9]+[.][0-9][0-9]|none)$ ]] ||
        fail "the new rule is neither run nor reported as not available"
    # Prometheus' own rule manager, on the same samples, fires at minute 181
    # and not at minute 180: the for: 1h applied to the range queries is its.
    [ "$(sed -n 's/^event \([0-9]*\) .*/\1/p' "$work/keep/p-fast-leak.peer")" = $((1700006400 + 181 * 60)) ] ||
        fail "the peer's firing: $(cat "$work/keep/p-fast-leak.peer")"
    cat >"$work/rules.yml" <<'EOF'
groups:
  - name: corpus
    rules:
      - alert: Exhaustion
        expr: (predict_linear(v[6h], 86400) > 100) and (v > 60)
        for: 1h
EOF
    cat >"$work/rules-test.yml" <<'EOF'
rule_files: [rules.yml]
evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
      - series: 'v{history="p-fast-leak"}'
        values: '30+0.25x280'
    alert_rule_test:
      - eval_time: 180m
        alertname: Exhaustion
        exp_alerts: []
      - eval_time: 181m
        alertname: Exhaustion
        exp_alerts:
          - exp_labels: {history: p-fast-leak}
EOF
    (cd "$work" && promtool test rules rules-test.yml) || fail "Prometheus' rule manager fires elsewhere"
    ;;
evaluation)
    needPeer
    "$generator" --set plumbing "$work/corpus" || fail "the generator failed"
    # A vatixreplay that knows --event-rule: the seed rule is the real
    # tool's, the new rule's decisions are canned per history.
    mkdir -p "$work/build/tools" "$work/canned"
    cat >"$work/build/tools/vatixreplay" <<EOF
#!/bin/bash
args=("\$@") rule= series=
for ((i = 0; i < \$#; i++)); do
  case \${args[i]} in --event-rule) rule=\${args[i + 1]} ;; --series) series=\${args[i + 1]} ;; esac
done
[ -z "\$rule" ] && exec "$build/tools/vatixreplay" "\$@"
[ "\$series" = - ] && exit 0
cat "$work/canned/\$(basename "\$series" .txt)"
EOF
    chmod +x "$work/build/tools/vatixreplay"
    # The leak (limit at 1700023200): a period that clears before the limit
    # (false), then the warning 2 h ahead with a time to exhaustion 10 % long.
    cat >"$work/canned/p-fast-leak" <<'EOF'
onset 1700010000 series _Total level=80.00 tte=9000 model=simple linear regression
event 1700012000 series _Total tte=9000
clear 1700013000 series _Total
onset 1700014000 series _Total level=90.00 tte=9000 model=simple linear regression
event 1700016000 series _Total tte=7920
event 1700016060 series _Total tte=7800
tolerance 1700023200 series _Total limit=100.00
summary series _Total cycles=301 onsets=2 events=3 clears=1 tolerances=1 first_event=1700012000 reached=1700023200 lead=11200 error=-19.6
EOF
    # No warning before the limit: only an event after it.
    cat >"$work/canned/p-free-falling" <<'EOF'
onset 1700020000 series _Total level=10.00 tte=3000 model=simple linear regression
event 1700023260 series _Total tte=0
summary series _Total cycles=301 onsets=1 events=1 clears=0 tolerances=0 first_event=1700023260 reached=1700023200 lead=-60 error=none
EOF
    # An event on the spike sample (1700019000) of a history that never
    # runs out: false, and tripped by the spike; the next minute's event
    # starts nothing new.
    cat >"$work/canned/p-lone-spike" <<'EOF'
onset 1700018000 series _Total level=60.00 tte=9000 model=simple linear regression
event 1700019000 series _Total tte=9000
event 1700019060 series _Total tte=9000
summary series _Total cycles=241 onsets=1 events=2 clears=0 tolerances=0 first_event=1700019000 reached=none lead=none error=none
EOF
    bash "$bench" --build "$work/build" --corpus "$work/corpus" >"$work/out.txt" 2>"$work/err.txt"
    rc=$?
    cat "$work/out.txt"
    [ $rc -eq 1 ] || fail "exit status $rc, not 1 (targets missed): $(cat "$work/err.txt")"
    # Lead, error and false events of the new rule.
    [ "$(field p-fast-leak 5) $(field p-fast-leak 6) $(field p-fast-leak 10)" = "2.00 +10.0 1" ] ||
        fail "p-fast-leak: new rule $(field p-fast-leak 5) $(field p-fast-leak 6) $(field p-fast-leak 10)"
    [ "$(field p-free-falling 5) $(field p-free-falling 6) $(field p-free-falling 10)" = "none - 0" ] ||
        fail "p-free-falling: new rule $(field p-free-falling 5) $(field p-free-falling 6) $(field p-free-falling 10)"
    [ "$(field p-lone-spike 5) $(field p-lone-spike 10)" = "none 1" ] ||
        fail "p-lone-spike: new rule $(field p-lone-spike 5) $(field p-lone-spike 10)"
    grep -q '^Leaks (new rule sustained): MISSED; no warning as early as the peer.s on: p-free-falling$' "$work/out.txt" ||
        fail "the Leaks target"
    grep -q '^No exhaustion (new rule sustained): 1 false events, seed rule 0, peer 0: MISSED$' "$work/out.txt" ||
        fail "the No exhaustion target"
    grep -q '^Spikes (new rule sustained): 1 events started on a single-sample spike: MISSED$' "$work/out.txt" ||
        fail "the Spikes target"
    ;;
index_disagrees)
    needPeer
    "$generator" --set plumbing "$work/corpus" || fail "the generator failed"
    sed -i 's/^p-fast-leak 1 \([0-9]*\) /p-fast-leak 1 1700024460 /' "$work/corpus/index.txt"
    bash "$bench" --build "$build" --corpus "$work/corpus" --only p-fast-leak >"$work/out.txt" 2>"$work/err.txt"
    rc=$?
    [ $rc -eq 2 ] || fail "exit status $rc, not 2"
    grep -q 'p-fast-leak: the index says the limit is reached at 1700024460, the replay at 1700023200' "$work/err.txt" ||
        fail "message: $(cat "$work/err.txt")"
    ;;
*)
    fail "no such case"
    ;;
esac
exit 0
