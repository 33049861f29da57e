#!/usr/bin/env bash
# Generates (or reuses) a benchmark database and measures the program's endpoints on a copy of it.
#   bash bench/run.sh small|large|large1y BUILD_DIR
# small: 100 beds × 1 year; large: 500 beds × 5 years; large1y: 500 beds × 1 year (beside large, it shows
# how the cost of each endpoint grows with the years of history). Databases live in bench/out/ and are reused while
# the generator (its sources and the schema script it embeds) and its arguments, the end date included,
# stay the same. HEARTHWELL_BENCH_OUT names another folder for them (two runs must not share one).
set -euo pipefail

scale=${1:-small}
build=${2:-build}
case "$scale" in
  small) beds=100 years=1 ;;
  large) beds=500 years=5 ;;
  large1y) beds=500 years=1 ;;
  *) echo "usage: bash bench/run.sh small|large|large1y BUILD_DIR" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$build" && pwd)
gen=$build/hearthwell-gen
api=$build/hearthwell-bench-api
program=$build/hearthwell
for bin in "$gen" "$api" "$program"; do
  [[ -x $bin ]] || { echo "missing $bin (build with HEARTHWELL_BENCH=ON)" >&2; exit 1; }
done

out=${HEARTHWELL_BENCH_OUT:-$root/bench/out}
mkdir -p "$out"
seed=1
end=$(date +%F)
db=$out/$scale.db
source_hash=$(cat "$root"/bench/gen/*.h "$root"/bench/gen/*.cpp "$root/src/database/schema.sql" | sha256sum | cut -c1-16)
key="$source_hash --beds $beds --years $years --seed $seed --end $end"

echo "== database: $beds beds × $years year(s), seed $seed, up to $end"
if [[ -f $db && -f $db.key && "$(cat "$db.key")" == "$key" ]]; then
  echo "reusing $db, generated earlier:"
  cat "$db.gen.txt"
else
  rm -f "$db" "$db.key" "$db.gen.txt"
  "$gen" --beds "$beds" --years "$years" --seed "$seed" --end "$end" --out "$db" --quiet | tee "$db.gen.txt"
  echo "$key" > "$db.key"
fi

# The program writes to its database (sign-in, status refresh, audit rows): it runs on a copy.
run=$out/run-$scale
rm -rf "$run"
mkdir -p "$run/data"
# Read the source past the page cache: at 11 GB, two cached copies would not fit beside each other.
dd if="$db" of="$run/data/hearthwell.db" bs=64M iflag=direct status=none 2>/dev/null || cp "$db" "$run/data/hearthwell.db"
trap 'rm -rf "$run"' EXIT

echo
echo "== endpoints"
"$api" --program "$program" --data-dir "$run" --endpoints "$root/bench/api/endpoints.txt" 2>/dev/null
