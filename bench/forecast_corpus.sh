#!/bin/bash
# The agent's event rules against predict_linear on the forecast corpus
# (tests/fixtures/forecast-corpus): every history through vatixreplay with
# the seed rule (the default) and with the new rule (--event-rule NAME), and
# through the real Prometheus engine with the rule
#
#   predict_linear(v[6h], 86400) > 100 and v > 60     for: 1h
#
# (for a history toward the lower limit, --method 2, its mirror:
# predict_linear(v[6h], 86400) < 0 and v < 40). The histories are written
# into one TSDB by promtool, a prometheus server serves it on 127.0.0.1 on a
# free port, and the rule's expression is evaluated at every sample time by
# range queries; the for: 1h is applied to those evaluations as the rule
# manager applies it. Prints one table and "ok" or "MISSED" per target.
#
# Run bench/forecast_corpus.sh --help for the options and the definitions.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build corpus=$root/tests/fixtures/forecast-corpus rule=sustained jobs=4 keep= only=

usage() {
  cat <<'EOF'
usage: bench/forecast_corpus.sh [--build DIR] [--corpus DIR] [--rule NAME] [--only NAME,...]
                                [--jobs N] [--keep DIR]
  --build DIR    the build whose tools/vatixreplay is run (default: build/ of this project)
  --corpus DIR   a folder with index.txt and NAME.txt per history
                 (default: tests/fixtures/forecast-corpus)
  --rule NAME    the new rule, run as vatixreplay --event-rule NAME (default: sustained);
                 "rule not available" when vatixreplay refuses the option
  --only LIST    only these histories (names from the index, comma-separated)
  --jobs N       replays run at once (default 4)
  --keep DIR     keep the replays' output and the peer's firings in DIR

Both rules run with one sample a minute, a 6 h window and alerts 0 to 24 h
ahead (--msec 60000 --window-hours 6 --min-hours 0 --max-hours 24), the
peer's range and horizon. The seed rule is vatixreplay's default
("halfway").

Per history and rule:
  warning   the first event of the notification period (onset to clear;
            for the peer, firing to resolved) that still stood when the
            history reached its limit; lead = truth - that event, in hours
  error     (time to exhaustion given at that event - lead) / lead, in %;
            the peer's is predict_linear's own crossing time at its firing
  false     notification periods that raised an event on a history that
            never runs out, or that cleared before the limit was reached
Targets for the new rule:
  Leaks          on every history that runs out, a warning at least as early
                 as the peer's, its time to exhaustion within 25 % of the truth
  No exhaustion  on the histories that never run out, no more false events
                 than the seed rule and fewer than the peer's false firings
  Spikes         no event that starts on a single-sample spike (the index's
                 spike times) before the limit is reached
Exits 0 when every target is met, 1 when one is missed (or the new rule is
not available), 2 when the run itself failed.
EOF
}

while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --build) build=$(cd "${2:-}" 2>/dev/null && pwd) || { echo "forecast_corpus: --build: no directory ${2:-}" >&2; exit 2; }; shift 2 ;;
    --corpus) corpus=$(cd "${2:-}" 2>/dev/null && pwd) || { echo "forecast_corpus: --corpus: no directory ${2:-}" >&2; exit 2; }; shift 2 ;;
    --rule) rule=${2:-}; shift 2 ;;
    --only) only=${2:-}; shift 2 ;;
    --jobs) jobs=${2:-}; shift 2 ;;
    --keep) keep=${2:-}; shift 2 ;;
    *) echo "forecast_corpus: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "forecast_corpus: --jobs: not a count: $jobs" >&2; exit 2; }
[[ $rule =~ ^[A-Za-z0-9_-]+$ ]] || { echo "forecast_corpus: --rule: not a rule name: $rule" >&2; exit 2; }
replay=$build/tools/vatixreplay
[ -x "$replay" ] || { echo "forecast_corpus: no $replay: build the project first" >&2; exit 2; }
[ -f "$corpus/index.txt" ] || { echo "forecast_corpus: no index.txt in $corpus" >&2; exit 2; }
if ! command -v promtool >/dev/null || ! command -v prometheus >/dev/null || ! command -v jq >/dev/null ||
   ! command -v curl >/dev/null; then
  bash "$root/scripts/setup.sh" || exit 2
fi
for tool in promtool prometheus jq curl setpriv; do
  command -v $tool >/dev/null || { echo "forecast_corpus: $tool is missing" >&2; exit 2; }
done

began=$(date +%s)
work=$(mktemp -d /tmp/vatix-forecast-XXXXXX) || exit 2
promPid=
cleanup() {
  local p
  [ -n "$promPid" ] && kill "$promPid" 2>/dev/null && wait "$promPid" 2>/dev/null
  for p in $(jobs -rp); do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$work"/*.seed "$work"/*.new "$work"/*.peer "$keep"/ 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM HUP
fail() { echo "forecast_corpus: $*" >&2; exit 2; }

# ---- the corpus ------------------------------------------------------------
names=()
declare -A method truth spikes
while read -r name m t s _; do
  case $name in ''|'#'*) continue ;; esac
  [[ $name =~ ^[a-z0-9][a-z0-9-]*$ ]] || fail "index: not a history name: $name"
  [[ $m == 1 || $m == 2 ]] || fail "index: $name: method $m (the peer knows 1 and 2)"
  [[ $t == never || $t =~ ^[0-9]+$ ]] || fail "index: $name: truth $t"
  [[ $s == - || $s =~ ^[0-9]+(,[0-9]+)*$ ]] || fail "index: $name: spikes $s"
  [ -f "$corpus/$name.txt" ] || fail "index: $name: no $name.txt"
  if [ -n "$only" ] && [[ ,$only, != *,$name,* ]]; then continue; fi
  names+=("$name") method[$name]=$m truth[$name]=$t spikes[$name]=$s
done <"$corpus/index.txt"
for name in ${only//,/ }; do
  [ -n "${method[$name]+set}" ] || fail "--only: no history $name in the index"
done
[ ${#names[@]} -gt 0 ] || fail "no history to run"
# Each history's first and last sample time.
declare -A first last
for name in "${names[@]}"; do
  read -r first[$name] last[$name] < <(awk '!/^#/ && NF == 2 { if (f == "") f = $1; l = $1 } END { print f, l }' "$corpus/$name.txt")
  [ -n "${first[$name]}" ] || fail "$name.txt holds no sample"
done

# ---- the agent's rules -----------------------------------------------------
window=(--msec 60000 --window-hours 6 --min-hours 0 --max-hours 24)
newRule=1
: | "$replay" --series - "${window[@]}" --event-rule "$rule" >/dev/null 2>"$work/probe.err"
probe=$?
if [ $probe -eq 2 ] && grep -q -- 'event-rule' "$work/probe.err"; then
  newRule=0
elif [ $probe -ne 0 ]; then
  fail "vatixreplay --event-rule $rule: exit status $probe: $(cat "$work/probe.err")"
fi

# replayOne NAME TAG [options...]: the history through vatixreplay into
# $work/NAME.TAG, its exit status into NAME.TAG.rc.
replayOne() {
  local name=$1 tag=$2
  shift 2
  "$replay" --series "$corpus/$name.txt" "${window[@]}" --method "${method[$name]}" "$@" \
    >"$work/$name.$tag" 2>"$work/$name.$tag.err"
  echo $? >"$work/$name.$tag.rc"
}
throttle() { while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done; }
for name in "${names[@]}"; do
  throttle; replayOne "$name" seed &
  if [ $newRule -eq 1 ]; then throttle; replayOne "$name" new --event-rule "$rule" & fi
done

# ---- the peer ----------------------------------------------------------------
# All histories in one TSDB, one series v{history="NAME"} each.
{
  echo '# TYPE v gauge'
  for name in "${names[@]}"; do
    awk -v n="$name" '!/^#/ && NF == 2 { printf "v{history=\"%s\"} %s %s\n", n, $2, $1 }' "$corpus/$name.txt"
  done
  echo '# EOF'
} >"$work/corpus.om"
promtool tsdb create-blocks-from openmetrics -q "$work/corpus.om" "$work/tsdb" >"$work/promtool.log" 2>&1 ||
  fail "promtool could not make the blocks: $(tail -n 5 "$work/promtool.log")"
echo 'global: {}' >"$work/prometheus.yml"

# A free port on 127.0.0.1: one that nothing answers on, and tried again
# when the server still finds it taken.
port=
for attempt in 1 2 3 4 5; do
  port=
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
  done
  [ -n "$port" ] || fail "no free port"
  # The kernel stops the server too should this script die without its
  # traps (SIGKILL): its parent's death sends it SIGTERM.
  setpriv --pdeathsig TERM prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
    --storage.tsdb.retention.time=100y --web.listen-address="127.0.0.1:$port" --log.level=warn \
    >"$work/prometheus.log" 2>&1 &
  promPid=$!
  for _ in $(seq 1 300); do
    curl -sf "http://127.0.0.1:$port/-/ready" >/dev/null 2>&1 && break
    kill -0 "$promPid" 2>/dev/null || break
    sleep 0.1
  done
  if curl -sf "http://127.0.0.1:$port/-/ready" >/dev/null 2>&1; then break; fi
  kill "$promPid" 2>/dev/null; wait "$promPid" 2>/dev/null; promPid=
  grep -q 'address already in use' "$work/prometheus.log" || fail "prometheus did not start: $(tail -n 5 "$work/prometheus.log")"
done
[ -n "$promPid" ] || fail "prometheus found no free port"
api=http://127.0.0.1:$port/api/v1

# The rule's expression and predict_linear's crossing time, per method.
peerRule() {
  local s="v{history=\"$1\"}"
  if [ "${method[$1]}" = 2 ]; then
    echo "(predict_linear($s[6h], 86400) < 0) and ($s < 40)"
  else
    echo "(predict_linear($s[6h], 86400) > 100) and ($s > 60)"
  fi
}
peerCrossing() {
  local s="v{history=\"$1\"}" limit=100
  [ "${method[$1]}" = 2 ] && limit=0
  echo "($limit - predict_linear($s[6h], 0)) / deriv($s[6h])"
}
# query PATH ARGS...: one API call; its JSON on standard output.
query() {
  local path=$1 out
  shift
  out=$(curl -sf -G "$api/$path" "$@") || return 1
  [ "$(jq -r .status <<<"$out")" = success ] || return 1
  printf '%s\n' "$out"
}

for name in "${names[@]}"; do
  # The evaluations at which the expression returned the series, a step a
  # minute from the first sample to the last (at most 10,000 steps a query:
  # the server refuses more than 11,000 points).
  expr=$(peerRule "$name")
  start=${first[$name]} end=${last[$name]}
  : >"$work/$name.cond"
  for ((from = start; from <= end; from += 600000)); do
    to=$((from + 599940))
    [ $to -gt $end ] && to=$end
    query query_range --data-urlencode "query=$expr" --data-urlencode "start=$from" --data-urlencode "end=$to" \
      --data-urlencode step=60 | jq -r '.data.result[0].values[]?[0]' >>"$work/$name.cond" ||
      fail "$name: the range query failed"
  done
  # for: 1h as the rule manager keeps it: pending from the first evaluation
  # that returns the series (its active time), firing at the first
  # evaluation at least 1 h after it, resolved at the first evaluation that
  # returns nothing.
  awk -v from="${first[$name]}" -v to="${last[$name]}" '
    { holds[sprintf("%d", $1)] = 1 }
    END {
      active = 0; firing = 0
      for (t = from; t <= to; t += 60) {
        if (sprintf("%d", t) in holds) {
          if (!active) { active = 1; since = t }
          if (!firing && t - since >= 3600) { firing = 1; printf "onset %d\nevent %d\n", t, t }
        } else {
          if (firing) printf "clear %d\n", t
          active = 0; firing = 0
        }
      }
    }' "$work/$name.cond" >"$work/$name.firing"
  # Each firing's time to exhaustion: where predict_linear's line meets the
  # limit, seen from the firing's evaluation.
  crossing=$(peerCrossing "$name")
  while read -r kind t; do
    if [ "$kind" = event ]; then
      tte=$(query query --data-urlencode "query=$crossing" --data-urlencode "time=$t" |
            jq -r '.data.result[0].value[1] // "none"') || fail "$name: the crossing query failed"
      echo "event $t $name tte=$tte"
    else
      echo "$kind $t"
    fi
  done <"$work/$name.firing" >"$work/$name.peer"
done
kill "$promPid" 2>/dev/null; wait "$promPid" 2>/dev/null; promPid=
wait

# ---- the outcome -------------------------------------------------------------
# evaluate NAME FILE: "lead tte false trips" of one rule's decisions (onset,
# event and clear lines); lead and tte in seconds, or "none".
evaluate() {
  awk -v truth="${truth[$1]}" -v spikes="${spikes[$1]}" '
    BEGIN {
      never = truth == "never"; truth += 0
      n = split(spikes, s, ","); for (i = 1; i <= n; i++) if (s[i] != "-") spike[s[i]] = 1
      open = 0; had = 0; falses = 0; trips = 0; warn = "none"; wtte = "none"
    }
    # A period ends: a warning withdrawn before the limit was reached is a
    # false one, as is every warning on a history that never runs out; the
    # one that still stood at the limit is the warning.
    function end(t) {
      if (had) {
        if (never || t < truth) falses++
        else if (first <= truth && warn == "none") { warn = first; wtte = firstTte }
      }
      open = 0; had = 0
    }
    $1 == "onset" && !open { open = 1; had = 0 }
    $1 == "event" {
      t = $2 + 0; tte = ""
      for (i = 3; i <= NF; i++) if ($i ~ /^tte=/) tte = substr($i, 5)
      if (tte !~ /^[-+]?[0-9]+([.][0-9]*)?([eE][-+]?[0-9]+)?$/) tte = "none"
      if (!open) { open = 1; had = 0 }
      if (!had) { had = 1; first = t; firstTte = tte }
      if ((sprintf("%d", t) in spike) && !(sprintf("%d", t - 60) in evt) && (never || t < truth)) trips++
      evt[sprintf("%d", t)] = 1
    }
    $1 == "clear" && open { end($2 + 0) }
    END {
      if (open) end(1e18)
      printf "%s %s %d %d\n", warn == "none" ? "none" : sprintf("%d", truth - warn), wtte, falses, trips
    }' "$2"
}

: >"$work/rows"
for name in "${names[@]}"; do
  for tag in seed new; do
    [ $tag = new ] && [ $newRule -eq 0 ] && continue
    rc=$(cat "$work/$name.$tag.rc")
    [ "$rc" = 0 ] || fail "$name: vatixreplay ($tag rule) exit status $rc: $(head -n 3 "$work/$name.$tag.err")"
    # The replay's own view of when the limit was reached must be the index's.
    reached=$(sed -n 's/^summary .* reached=\([^ ]*\) .*/\1/p' "$work/$name.$tag")
    [ "$reached" = "${truth[$name]/never/none}" ] ||
      fail "$name: the index says the limit is reached at ${truth[$name]}, the replay at $reached"
  done
  seed=$(evaluate "$name" "$work/$name.seed")
  new="na na 0 0"
  [ $newRule -eq 1 ] && new=$(evaluate "$name" "$work/$name.new")
  peer=$(evaluate "$name" "$work/$name.peer")
  echo "$name ${truth[$name]} ${first[$name]} $seed $new $peer" >>"$work/rows"
done

awk -v rule="$rule" -v avail=$newRule -v took=$(($(date +%s) - began)) '
  function hours(s) { return s == "none" ? "none" : s == "na" ? "n/a" : sprintf("%.2f", s / 3600) }
  function err(lead, tte,   e) {
    if (lead == "na") return "n/a"
    if (lead == "none" || tte == "none" || lead + 0 <= 0) return "-"
    e = 100 * (tte - lead) / lead
    if (e > -0.05 && e < 0.05) e = 0
    return sprintf("%+.1f", e)
  }
  function abserr(lead, tte) { return (tte - lead) / lead < 0 ? (lead - tte) / lead : (tte - lead) / lead }
  # The three targets for one rule (fields from f): lead at f, tte f+1, false f+2, trips f+3.
  function judge(f, what,   i, late, wide, fs, fseed, fpeer, tr, out) {
    late = ""; wide = ""; fs = 0; fseed = 0; fpeer = 0; tr = 0
    for (i = 1; i <= rows; i++) {
      split(row[i], x, " ")
      if (x[2] != "never") {
        if (x[f] == "none" || (x[12] != "none" && x[f] + 0 < x[12] + 0)) late = late " " x[1]
        else if (x[f] + 0 <= 0 || x[f + 1] == "none" || abserr(x[f], x[f + 1]) > 0.25) wide = wide " " x[1]
      } else {
        fs += x[f + 2]; fseed += x[6]; fpeer += x[14]
      }
      tr += x[f + 3]
    }
    out = sprintf("Leaks (%s): %s", what, late == "" && wide == "" ? "ok" : "MISSED")
    if (late != "") out = out "; no warning as early as the peer'"'"'s on:" late
    if (wide != "") out = out "; time to exhaustion more than 25 % off on:" wide
    print out
    printf "No exhaustion (%s): %d false events, seed rule %d, peer %d: %s\n", what, fs, fseed, fpeer,
           fs <= fseed && fs < fpeer ? "ok" : "MISSED"
    printf "Spikes (%s): %d events started on a single-sample spike: %s\n", what, tr, tr == 0 ? "ok" : "MISSED"
    return late == "" && wide == "" && fs <= fseed && fs < fpeer && tr == 0
  }
  { row[++rows] = $0 }
  END {
    printf "Seed rule: vatixreplay'"'"'s default (halfway). New rule: --event-rule %s%s.\n", rule,
           avail ? "" : " (rule not available)"
    print "Peer: predict_linear(v[6h], 86400) > 100 and v > 60, for: 1h (toward 0: < 0 and v < 40), by Prometheus."
    print "One sample a minute; the agent with a 6 h window, alerts 0 to 24 h ahead. Lead: hours from the"
    print "warning to the truth; error: the time to exhaustion given at the warning against the lead."
    print ""
    printf "%-20s %7s   %-16s   %-16s   %-16s   %s\n", "", "truth", "seed rule", "new rule", "peer", "false events"
    printf "%-20s %7s   %7s %8s   %7s %8s   %7s %8s   %4s %4s %4s\n", "history", "h", "lead h", "error %",
           "lead h", "error %", "lead h", "error %", "seed", "new", "peer"
    for (i = 1; i <= rows; i++) {
      split(row[i], x, " ")
      printf "%-20s %7s   %7s %8s   %7s %8s   %7s %8s   %4d %4s %4d\n", x[1],
             x[2] == "never" ? "never" : sprintf("%.2f", (x[2] - x[3]) / 3600),
             hours(x[4]), err(x[4], x[5]), hours(x[8]), err(x[8], x[9]), hours(x[12]), err(x[12], x[13]),
             x[6], avail ? x[10] : "n/a", x[14]
    }
    print ""
    if (avail) {
      ok = judge(8, "new rule " rule)
    } else {
      printf "new rule %s: rule not available (vatixreplay has no --event-rule)\n", rule
      print "Leaks: MISSED (rule not available)"
      print "No exhaustion: MISSED (rule not available)"
      print "Spikes: MISSED (rule not available)"
      ok = 0
    }
    print "The seed rule against the same targets, for comparison:"
    judge(4, "seed rule")
    printf "%d histories in %d s\n", rows, took
    exit ok ? 0 : 1
  }' "$work/rows"
