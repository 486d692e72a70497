#!/bin/sh
# Runs a libFuzzer target for a bounded time on a copy of its committed seeds.
# usage: run_fuzzer.sh FUZZER SEEDS_DIR WORK_DIR SECONDS
set -eu
fuzzer=$1 seeds=$2 work=$3 seconds=$4

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"
echo "corpus: $(ls "$work/corpus" | wc -l) files; fuzzing for $seconds s"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus"
