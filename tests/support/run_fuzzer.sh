#!/bin/sh
# Runs a libFuzzer target for a bounded time on a copy of its committed seeds.
# usage: run_fuzzer.sh FUZZER SEEDS_DIR WORK_DIR SECONDS [MAX_LEN]
# MAX_LEN: the longest input in bytes (default 4096), or "seeds" for the
# length of the longest seed (at least 4096).
set -eu
fuzzer=$1 seeds=$2 work=$3 seconds=$4 max_len=${5:-4096}

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"
if [ "$max_len" = seeds ]; then
  max_len=4096
  for seed in "$work/corpus"/*; do
    size=$(wc -c <"$seed")
    [ "$size" -gt "$max_len" ] && max_len=$size
  done
fi
echo "corpus: $(ls "$work/corpus" | wc -l) files, inputs up to $max_len bytes; fuzzing for $seconds s"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus"
