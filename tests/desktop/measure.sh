#!/usr/bin/env bash
# Start-up time and memory of the window, for the record (not part of `make test`):
#   tests/desktop/measure.sh [path/to/hearthwell] [runs]
# One warm-up start, then `runs` (default 5) starts on the same data directory. For each: time from
# starting the process to the web view's first navigation, to the window being mapped and to the
# page's first contentful paint, and the
# resident memory of the program with its web processes once the start page is shown. Prints the
# medians. Runs on a private virtual screen (xvfb-run), like the smoke test.
set -euo pipefail

# Always a private virtual screen, large enough for the window, never the desktop one is run from.
if [ "${HW_DESKTOP_TEST_SCREEN:-}" != private ]; then
  exec env HW_DESKTOP_TEST_SCREEN=private xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

BIN=${1:-${HEARTHWELL_BIN:-build/hearthwell}}
RUNS=${2:-5}
TITLE="桐荫里 Hearthwell"
WORK=$(mktemp -d)
WM_PID=""
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "$WM_PID" ] && kill "$WM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.02
  done
}

# Resident memory in KiB: the process's own, then the sum over it and all its descendants (RSS and
# proportional set size, which shares the libraries among the processes), then how many processes.
tree_rss() {
  local pids=("$1") all=() p
  while [ ${#pids[@]} -gt 0 ]; do
    p=${pids[0]}
    pids=("${pids[@]:1}")
    all+=("$p")
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do pids+=("$c"); done
  done
  local sum=0 own=0 pss=0 kb
  for p in "${all[@]}"; do
    kb=$(awk '/^VmRSS:/{print $2}' /proc/"$p"/status 2>/dev/null || echo 0)
    [ "$p" = "$1" ] && own=$kb
    sum=$((sum + ${kb:-0}))
    kb=$(awk '/^Pss:/{print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    pss=$((pss + ${kb:-0}))
  done
  echo "$own $sum $pss ${#all[@]}"
}

median() { sort -n | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

openbox >/dev/null 2>&1 &
WM_PID=$!
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'

DATA="$WORK/data"
mkdir -p "$DATA"
: >"$WORK/results"
for run in $(seq 0 "$RUNS"); do
  HOOK="$WORK/hook$run"
  mkdir -p "$HOOK"
  t0=$(date +%s%6N)
  HEARTHWELL_DATA_DIR="$DATA" HEARTHWELL_DESKTOP_TEST_DIR="$HOOK" "$BIN" >/dev/null 2>&1 &
  APP_PID=$!
  wait_for 30 grep -qs '^loaded ' "$HOOK/events"
  # The page's first contentful paint, in wall-clock microseconds.
  printf '%s\n' 'for (let i = 0; i < 100; i++) {
      const p = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
      if (p) return Math.round((performance.timeOrigin + p.startTime) * 1000);
      await new Promise((r) => setTimeout(r, 50));
    }
    return null' >"$HOOK/1.js"
  wait_for 15 test -s "$HOOK/1.out"
  sleep 1.5  # let the start page settle before reading memory
  read -r own total pss procs < <(tree_rss "$APP_PID")
  mapped=$(awk '/^mapped /{print $2; exit}' "$HOOK/events")
  navigating=$(awk '/^navigating /{print $2; exit}' "$HOOK/events")
  painted=$(sed -n 's/.*"value":\([0-9]*\).*/\1/p' "$HOOK/1.out")
  printf '%s\n' 'window.hearthwell.Quit(); return 1' >"$HOOK/2.js"
  wait "$APP_PID" || true
  APP_PID=""
  [ -n "$painted" ] || { echo "run $run: no paint timing ($(cat "$HOOK/1.out"))" >&2; exit 1; }
  line="$(((mapped - t0) / 1000)) $(((painted - t0) / 1000)) $((own / 1024)) $((total / 1024)) $((pss / 1024)) $procs"
  line="$line $(((${navigating:-$t0} - t0) / 1000))"
  if [ "$run" -eq 0 ]; then
    echo "warm-up: mapped ${line%% *} ms"
  else
    echo "run $run: mapped, painted ms; RSS program, total, PSS total MiB; processes; navigating ms: $line"
    echo "$line" >>"$WORK/results"
  fi
done
echo "median of $RUNS: navigating $(cut -d' ' -f7 "$WORK/results" | median) ms," \
  "mapped $(cut -d' ' -f1 "$WORK/results" | median) ms," \
  "first paint $(cut -d' ' -f2 "$WORK/results" | median) ms," \
  "RSS program $(cut -d' ' -f3 "$WORK/results" | median) MiB," \
  "with web processes $(cut -d' ' -f4 "$WORK/results" | median) MiB (PSS $(cut -d' ' -f5 "$WORK/results" | median) MiB)"
