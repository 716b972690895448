#!/usr/bin/env bash
# run-fuzzer.sh [--dict=FILE] FUZZER WORK_DIR SECONDS [SEED_DIR_OR_TOOL...]
# Builds a starting corpus (folders, such as the committed corpus, are copied; executables are
# run with the corpus folder as their argument), then fuzzes for SECONDS. Any crash, leak or
# slow input fails the run.
set -euo pipefail
dict_args=()
if [[ ${1:-} == --dict=* ]]; then
    dict_args=("-dict=${1#--dict=}")
    shift
fi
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
    "${dict_args[@]}" -artifact_prefix="$work/artifacts/" "$work/corpus" 2>&1 | tail -25
