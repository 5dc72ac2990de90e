#!/usr/bin/env bash
# Runs one libFuzzer target for a given time, starting from its seeds, in a folder of its own.
# On a fault it prints the sanitizer's report and the input that caused it, as base64 and as the
# path it was saved at, and fails; a clean run prints how many inputs it ran.
# Usage: run.sh TARGET SEEDS SECONDS WORK
set -uo pipefail
target=$1 seeds=$2 seconds=$3 work=$4
name=$(basename "$target")

# The sanitizers name functions and lines only with a symbolizer they find.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
# ASan hands freed memory back to the system every few seconds and libFuzzer every second;
# on a loaded virtual machine one such madvise has stalled for minutes, which libFuzzer then
# reports as a hang of whatever input was running. The freed memory stays with the process.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_release_to_os_interval_ms=-1"

# New inputs go to corpus/, so the seeds stay as they are. An input that takes two minutes is
# a hang; a shorter bound trips over the stalls of a busy machine.
"$target" -max_total_time="$seconds" -timeout=120 -purge_allocator_interval=-1 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" >"$work/log" 2>&1
status=$?

runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' | tail -n 1)
if [ "$status" -eq 0 ]; then
  echo "$name: ${runs:-?} runs in ${seconds} s, clean"
  exit 0
fi

echo "$name: FAILED (exit $status) after ${runs:-?} runs; full log: $work/log"
# The report starts at the sanitizer's or libFuzzer's first error line.
start=$(grep -n -m 1 -E '^==[0-9]+== ?ERROR|runtime error:|^ERROR: libFuzzer|deadly signal|^==[0-9]+==.*(leak|timeout|out-of-memory)' \
  "$work/log" | cut -d: -f1)
if [ -n "$start" ]; then tail -n +"$start" "$work/log" | head -n 200; else tail -n 100 "$work/log"; fi
# Slow inputs are saved too, but only a fault ends the run.
shopt -s nullglob
for input in "$work"/artifacts/{crash,leak,timeout,oom}-*; do
  echo "crashing input: $input ($(stat -c %s "$input") bytes), base64:"
  base64 -w 76 "$input"
done
exit 1
