#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds, with the given libFuzzer seed (0: a
# random one), from its seeds (fuzz/corpus/<target>) plus the corpus grown by earlier runs
# (<build>/corpus/<target>). A finding stops its target
# and is saved as <build>/findings/<target>-crash-*; the script then fails.
set -uo pipefail
build=${1:?build directory}
seconds=${2:-60}
seed=${3:-0}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/findings"
failed=0
for target in fuzz_import fuzz_calls fuzz_png; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  max_len=4096
  [ "$target" = fuzz_import ] && max_len=65536
  echo "fuzz: $target for ${seconds}s"
  # Traced refusals are silenced in the targets; leaks, timeouts and memory over 2.5 GB count.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/$target" -seed="$seed" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2560 -max_len="$max_len" \
      -print_final_stats=1 -artifact_prefix="$build/findings/$target-" "$corpus" "$here/corpus/$target" \
      > "$build/$target.log" 2>&1
  status=$?
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)|DONE.*cov: " "$build/$target.log"
  if [ $status -ne 0 ]; then
    echo "fuzz: $target found a fault (exit $status); see $build/$target.log"
    grep -E "ERROR|SUMMARY|runtime error" "$build/$target.log" | head -5
    failed=1
  fi
done
exit $failed
