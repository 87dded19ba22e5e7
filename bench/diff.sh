#!/usr/bin/env bash
# CPU time of `ldrforge diff` on two 1 GiB loader images (two builds of the
# same inputs at different times: every entry is read and hashed) against
# `sha256sum` of the same two files, both pinned to CPU 0, in pairs run one
# after the other so that the machine's load falls on both alike; the ratio
# of each pair, then their median, minimum and maximum. Then the peak
# resident memory of diff.
#
#   bench/diff.sh [path/to/ldrforge]   (default: build/default/src/app/ldrforge)
#
# Targets: diff at most 1.2x the CPU time of sha256sum; peak resident memory
# below 16 MiB. Needs /usr/bin/time (Debian: time) and taskset. BIG_MIB
# changes the 1024.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh" "$@"

mib=${BIG_MIB:-1024}
head -c 2048 /dev/urandom >usb.bin
# Random bytes: the digests cost the same whatever the bytes, but the page
# cache must hold real data for both tools alike.
head -c $((mib / 2 << 20)) /dev/urandom >l1.bin
head -c $(((mib / 2 - 1) << 20)) /dev/urandom >l2.bin
SOURCE_DATE_EPOCH=1700000000 "$tool" pack -c -ZQBA -v 1.31 -1 usb.bin -3 l1.bin -3 l2.bin \
  -o a.img >/dev/null
SOURCE_DATE_EPOCH=1700000100 "$tool" pack -c -ZQBA -v 1.31 -1 usb.bin -3 l1.bin -3 l2.bin \
  -o b.img >/dev/null
rm -f l1.bin l2.bin
"$tool" diff --ignore-time a.img b.img >/dev/null || { echo "diff finds a difference"; exit 1; }

# diff exits 1 on these images: a status the timing must not stop at.
pinned_cpu() { cpu_seconds "taskset -c 0 $1 || true"; }
pinned_cpu "sha256sum a.img b.img" >/dev/null
pinned_cpu "$tool diff a.img b.img" >/dev/null
ratios=()
for _ in $(seq "$runs"); do
  s=$(pinned_cpu "sha256sum a.img b.img")
  d=$(pinned_cpu "$tool diff a.img b.img")
  ratios+=("$(awk -v s="$s" -v d="$d" 'BEGIN { printf "%.4f %.3f %.3f", d / s, s, d }')")
done
/usr/bin/time -v -o rss.txt "$tool" diff a.img b.img >/dev/null || true
read -r med min max < <(printf '%s\n' "${ratios[@]}" | median_min_max)
echo "ldrforge: $tool, pairs: $runs, two images of $(stat -c %s a.img) bytes"
printf '%s\n' "${ratios[@]}" | awk -v r="$(peak_rss_kib rss.txt)" -v med="$med" -v min="$min" -v max="$max" '
  { sha += $2; diff += $3 }
  END {
    printf "CPU time (user + system), pinned to CPU 0 (target <= 1.20x)\n"
    printf "  sha256sum a b   mean %7.3f s\n", sha / NR
    printf "  diff a b        mean %7.3f s\n", diff / NR
    printf "  ratio of pairs  median %.2fx  min %.2fx  max %.2fx\n", med, min, max
    printf "peak RSS of diff  %7.1f MiB   (target < 16 MiB)\n", r / 1024
  }'
