#!/usr/bin/env bash
# run-fuzzer.sh FUZZER WORK_DIR SECONDS [SEED_DIR_OR_TOOL...]
# Builds a seed corpus (folders are copied, executables are run with the corpus folder as their
# argument), then fuzzes for SECONDS. Any crash, leak or slow input fails the run.
set -euo pipefail
fuzzer=$1 work=$2 seconds=$3
shift 3
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
for seed in "$@"; do
    if [[ -d $seed ]]; then
        cp -r "$seed"/. "$work/corpus/"
    else
        "$seed" "$work/corpus"
    fi
done
echo "seeds: $(find "$work/corpus" -type f | wc -l) files"
"$fuzzer" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" 2>&1 | tail -25
