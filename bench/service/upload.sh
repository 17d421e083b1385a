#!/usr/bin/env bash
# Upload of a large file to the stand-in over loopback: the program's uploader against curl -F.
#   bench/service/upload.sh [SIZE_MB] [RUNS]      (after scripts/build; defaults 200 MB, 5 runs)
# Reports the median wall time and throughput of both, their ratio, and the uploader's peak memory for the
# large file against an empty one (the file must be streamed, not held).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMORA_BUILD_DIR:-$root/build}
size_mb=${1:-200}
runs=${2:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-bench-upload.XXXXXX")
standin_pid=
cleanup() {
  [[ -n $standin_pid ]] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/tools/standin/lumora-standin" --port 0 --quiet >"$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/standin.out" && break; sleep 0.05; done
base=$(sed -n 's/.*listening on //p' "$work/standin.out")
token=$(curl -s -d account=bench "$base/_standin/tokens" | sed 's/.*"access_token": *"\([^"]*\)".*/\1/')

head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/big.bin"
: >"$work/empty.bin"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

lumora_times=() lumora_rss=() empty_rss=() curl_times=()
for ((i = 0; i < runs; i++)); do
  read -r t rss < <("$build/bench/service/bench_upload_file" "$base/api/upload" "$token" "$work/big.bin")
  lumora_times+=("$t"); lumora_rss+=("$rss")
  read -r _ rss < <("$build/bench/service/bench_upload_file" "$base/api/upload" "$token" "$work/empty.bin")
  empty_rss+=("$rss")
  curl_times+=("$(curl -s -o /dev/null -w '%{time_total}' -H "Authorization: Bearer $token" \
    -F "file=@$work/big.bin" "$base/api/upload")")
done

lt=$(printf '%s\n' "${lumora_times[@]}" | median)
ct=$(printf '%s\n' "${curl_times[@]}" | median)
lr=$(printf '%s\n' "${lumora_rss[@]}" | median)
er=$(printf '%s\n' "${empty_rss[@]}" | median)
awk -v mb="$size_mb" -v lt="$lt" -v ct="$ct" -v lr="$lr" -v er="$er" -v runs="$runs" 'BEGIN {
  printf "upload of %d MB to the stand-in, median of %d runs\n", mb, runs
  printf "  lumora uploader  %8.3f s  %8.1f MB/s\n", lt, mb / lt
  printf "  curl -F          %8.3f s  %8.1f MB/s\n", ct, mb / ct
  printf "  throughput ratio lumora/curl: %.2f (goal: at least 0.80)\n", ct / lt
  printf "  peak memory: %.1f MB for the file, %.1f MB for an empty file, growth %.1f MB (goal: under 16 MB)\n",
         lr / 1024, er / 1024, (lr - er) / 1024
}'
