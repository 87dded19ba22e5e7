#!/usr/bin/env bash
# CPU time of `ldrforge scan` on a large file of random bytes holding a few
# ID blocks and a loader image, against `sha256sum` of the same file: paired
# runs pinned to one core, the ratio of each pair reported as median, min and
# max; and the peak resident memory of scan on the file and through a pipe.
#
#   bench/scan.sh [path/to/ldrforge]   (default: build/default/src/app/ldrforge)
#
# SCAN_BENCH_MIB sets the file size (default 4096). Targets: scan at most
# 0.5x the CPU time of sha256sum; peak resident memory below 16 MiB on a file
# and below 48 MiB on a pipe. Needs /usr/bin/time (Debian: time) and taskset.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh" "$@"
mib=${SCAN_BENCH_MIB:-4096}

head -c 3000 /dev/urandom >a.bin
head -c 9000 /dev/urandom >b.bin
"$tool" idb -o legacy.idb a.bin b.bin >/dev/null
"$tool" idb -n -2 -o new2k.idb a.bin b.bin >/dev/null
"$tool" pack -c -ZQBA -v 1.31 -1 a.bin -3 b.bin -o boot.img >/dev/null
head -c $((mib << 20)) /dev/urandom >big.bin
dd if=legacy.idb of=big.bin bs=512 seek=64 conv=notrunc status=none
dd if=new2k.idb of=big.bin bs=512 seek=$(((mib << 11) / 2)) conv=notrunc status=none
dd if=boot.img of=big.bin bs=1 seek=$(((mib << 20) - 100001)) conv=notrunc status=none
found=$("$tool" scan big.bin | tail -n 1)
case $found in *": 3 found in "*) ;; *) echo "scan did not find the three: $found"; exit 1 ;; esac

# Warm the page cache so that both read the file from memory.
cat big.bin >/dev/null
ratios=()
sha_sum=0
scan_sum=0
for _ in $(seq "$runs"); do
  s=$(cpu_seconds "taskset -c 0 sha256sum big.bin")
  c=$(cpu_seconds "taskset -c 0 $tool scan big.bin")
  ratios+=("$(awk -v c="$c" -v s="$s" 'BEGIN { print c / s }')")
  sha_sum=$(awk -v a="$sha_sum" -v s="$s" 'BEGIN { print a + s }')
  scan_sum=$(awk -v a="$scan_sum" -v c="$c" 'BEGIN { print a + c }')
done
/usr/bin/time -v -o rss_file.txt "$tool" scan big.bin >/dev/null
cat big.bin | /usr/bin/time -v -o rss_pipe.txt "$tool" scan - >/dev/null
read -r med min max < <(printf '%s\n' "${ratios[@]}" | median_min_max)

echo "ldrforge: $tool, runs: $runs, file: $mib MiB of random bytes with 3 finds"
awk -v n="$runs" -v s="$sha_sum" -v c="$scan_sum" -v med="$med" -v min="$min" -v max="$max" 'BEGIN {
  printf "CPU time (user + system), pinned to core 0, paired runs (target <= 0.50x)\n"
  printf "  sha256sum  mean %7.3f s\n", s / n
  printf "  scan       mean %7.3f s\n", c / n
  printf "  scan / sha256sum: median %.3fx, min %.3fx, max %.3fx\n", med, min, max
}'
awk -v f="$(peak_rss_kib rss_file.txt)" -v p="$(peak_rss_kib rss_pipe.txt)" 'BEGIN {
  printf "peak RSS of scan: file %.1f MiB (target < 16), pipe %.1f MiB (target < 48)\n", f / 1024, p / 1024
}'
