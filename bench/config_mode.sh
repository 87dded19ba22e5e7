#!/usr/bin/env bash
# Times the configuration-file mode with a renamed 256 MiB loader input (its
# file name is not its entry name) against `pack` of the same files, in one
# run, and prints the ratio and the peak resident memory of each.
#
#   bench/config_mode.sh [path/to/ldrforge]   (default: build/default/src/app/ldrforge)
#
# Target: the configuration mode no slower than pack (ratio about 1.0): the
# renamed input is packed from where it is, with no copy. RUNS sets the
# number of interleaved timed rounds (default 10).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh" "$@"

mkdir bin
head -c 2048 /dev/urandom >bin/usb.bin
head -c $((256 << 20)) /dev/urandom >bin/ddr_init.bin
cat >cfg.ini <<'INI'
[CHIP_NAME]
NAME=ZQBA
[VERSION]
MAJOR=1
MINOR=31
[CODE471_OPTION]
NUM=1
Path1=bin/usb.bin
[LOADER_OPTION]
NUM=1
LOADER1=FlashData
FlashData=bin/ddr_init.bin
[OUTPUT]
PATH=cfg.img
INI
# pack names the entry after the file; the image differs only in that name.
config="$tool cfg.ini"
pack="$tool pack -c -ZQBA -v 1.31 -1 bin/usb.bin -3 bin/ddr_init.bin -o pack.img"

wall_means() {  # mean wall seconds of each command over $runs interleaved rounds
  local -a sums
  local i c
  for ((i = 0; i < $#; i++)); do sums[i]=0; done
  for c in "$@"; do bash -c "$c" >/dev/null; done
  for _ in $(seq "$runs"); do
    i=0
    for c in "$@"; do
      # Written-back pages of the run before would otherwise slow this one.
      sync
      /usr/bin/time -f %e -o t.txt bash -c "$c" >/dev/null
      sums[i]=$(awk -v s="${sums[i]}" -v t="$(tail -n 1 t.txt)" 'BEGIN { print s + t }')
      i=$((i + 1))
    done
  done
  for ((i = 0; i < $#; i++)); do awk -v s="${sums[i]}" -v n="$runs" 'BEGIN { print s / n }'; done
}

mapfile -t wall < <(wall_means "$config" "$pack")
mapfile -t cpu < <(cpu_means "$config" "$pack")
peak() { /usr/bin/time -f %M -o rss.txt bash -c "exec $1" >/dev/null; tail -n 1 rss.txt; }
printf 'renamed 256 MiB input: configuration mode %.3f s (CPU %.3f s, %s KiB peak), pack %.3f s (CPU %.3f s, %s KiB peak)\n' \
  "${wall[0]}" "${cpu[0]}" "$(peak "$config")" "${wall[1]}" "${cpu[1]}" "$(peak "$pack")"
awk -v c="${wall[0]}" -v p="${wall[1]}" -v cc="${cpu[0]}" -v pc="${cpu[1]}" \
  'BEGIN { printf "configuration mode / pack: wall %.2fx, CPU %.2fx (target at most 1.0x, within noise)\n", c / p, cc / pc }'
