#!/usr/bin/env bash
# Paired wall-time ratios of short runs, where start-up is most of the work:
#
#   bench/startup.sh [path/to/ldrforge]   (default: build/default/src/app/ldrforge)
#
# - `ldrforge --version` against `cat /dev/null`;
# - a pack of a typical "BOOT" image (471 of 128 KiB, 472 of 256 KiB, loader
#   entries of 64 KiB and 4 MiB) against `sh -c 'cat ... >tmp && mv tmp img'`,
#   target at most 1.3x.
# Each pair runs the two commands one after the other on processor 0 (taskset,
# when installed), $RUNS pairs (default 10) after one unmeasured pair; the
# ratio is taken pair by pair and printed as median, min and max, so that a
# drift in the machine's speed falls on both commands of a pair alike.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh" "$@"
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)

# Wall nanoseconds of one run of a command (a shell string).
wall_ns() {
  local start end
  start=$(date +%s%N)
  "${pin[@]}" bash -c "$1" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $((end - start))
}

# "median min max" of the pairwise ratios A/B.
paired() {
  local a=$1 b=$2 ratios=()
  wall_ns "$a" >/dev/null
  wall_ns "$b" >/dev/null
  for _ in $(seq "$runs"); do
    local ta tb
    ta=$(wall_ns "$a")
    tb=$(wall_ns "$b")
    ratios+=("$(awk -v x="$ta" -v y="$tb" 'BEGIN { printf "%.4f", x / y }')")
  done
  printf '%s\n' "${ratios[@]}" | sort -g | awk '
    { r[NR] = $1 }
    END {
      m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "median %.2fx  min %.2fx  max %.2fx\n", m, r[1], r[NR]
    }'
}

head -c $((128 * 1024)) /dev/urandom >ddr.bin
head -c $((256 * 1024)) /dev/urandom >usbplug.bin
head -c $((64 * 1024)) /dev/urandom >FlashData.bin
head -c $((4096 * 1024)) /dev/urandom >FlashBoot.bin

echo "ldrforge: $tool, pairs: $runs"
printf '  --version / cat /dev/null           '
paired "$tool --version" "cat /dev/null"
printf '  typical pack / cat > tmp && mv tmp   '
paired "$tool pack -c -ZQBA -v 1.31 -1 ddr.bin -2 usbplug.bin -3 FlashData.bin -3 FlashBoot.bin -o typ.img" \
  "cat ddr.bin usbplug.bin FlashData.bin FlashBoot.bin >tmp && mv tmp typ.cat"
