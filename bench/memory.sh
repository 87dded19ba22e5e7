#!/usr/bin/env bash
# Peak resident memory of every command on a 1 GiB input, and the wall time
# of packing a typical image against the shell's safe copy of the same bytes.
#
#   bench/memory.sh [path/to/ldrforge]   (default: build/default/src/app/ldrforge)
#
# The 1 GiB image holds a 1 GiB 471 entry (sparse input: the tool's memory
# does not depend on the bytes) and small FlashData and FlashBoot entries, so
# that idb -l and the configuration mode's ID-block step have a block to
# build. Target: under 16 MiB for every command, whatever the input size;
# info of /dev/zero stops at its first bytes. BIG_MIB changes the 1024.
#
# Typical image: 471 of 128 KiB, 472 of 256 KiB, loader entries of 64 KiB and
# 4 MiB; `pack` against `cat inputs >tmp && mv tmp image`, wall time, runs
# interleaved; target at most 1.3x.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh" "$@"

# Peak resident set of a command, KiB, from /usr/bin/time -v.
peak_rss_kib() {
  /usr/bin/time -v -o rss.txt bash -c "exec $1" >/dev/null || true
  awk -F': ' '/Maximum resident set size/ { print $2 }' rss.txt
}

mib=${BIG_MIB:-1024}
truncate -s "${mib}M" ddr.bin
head -c $((12 << 10)) /dev/urandom >FlashData.bin
head -c $((12 << 10)) /dev/urandom >FlashBoot.bin
mkdir out
cat >big.ini <<EOF
[CHIP_NAME]
NAME=ZQBA
[VERSION]
MAJOR=1
MINOR=31
[CODE471_OPTION]
NUM=1
Path1=ddr.bin
[LOADER_OPTION]
NUM=2
LOADER1=FlashData
LOADER2=FlashBoot
FlashData=FlashData.bin
FlashBoot=FlashBoot.bin
[OUTPUT]
PATH=cfg.img
[FLAG]
CREATE_IDB=true
IDB_PATH=cfg.idb
EOF

echo "ldrforge: $tool"
echo "peak RSS, ${mib} MiB input (target < 16 MiB each)"
line() { awk -v l="$1" -v k="$2" 'BEGIN { printf "  %-34s %7.1f MiB   %.2fx of 16 MiB\n", l, k / 1024, k / 16384 }'; }
line "pack" "$(peak_rss_kib "$tool pack -c -ZQBA -v 1.31 -1 ddr.bin -3 FlashData.bin -3 FlashBoot.bin -o big.img")"
line "configuration mode (with idb step)" "$(peak_rss_kib "$tool big.ini")"
rm -f cfg.img cfg.idb
line "unpack" "$(peak_rss_kib "$tool unpack -i big.img -o out")"
rm -f out/*
line "idb -l" "$(peak_rss_kib "$tool idb -l -o big.idb big.img")"
line "info" "$(peak_rss_kib "$tool info big.img")"
line "info --json" "$(peak_rss_kib "$tool info --json big.img")"
line "info --ini" "$(peak_rss_kib "$tool info --ini big.img")"
rm -f big.img big.idb
rm -f ddr.bin
# An "LDR " image with SM3 heads, near as large as they allow (the images
# under each head make one ID block of at most 32 MiB): its heads are checked
# against digests computed as the image streams past.
ldr=()
for i in 1 2 3 4; do
  truncate -s 15M "e$i.bin"
  ldr+=("$([ "$i" -le 2 ] && echo -1 || echo -3)" "e$i.bin")
done
# Its UsbHead and FlashHead are built first, each image digested as it is
# read: pack -n and NEWIDB=true hold no whole entry.
line "pack -n, four 15 MiB entries" "$(peak_rss_kib "$tool pack -n -m -c -ZQBA -v 1.31 ${ldr[*]} -o ldr.img")"
cat >ldr.ini <<EOF
[CHIP_NAME]
NAME=ZQBA
[VERSION]
MAJOR=1
MINOR=31
[CODE471_OPTION]
NUM=2
Path1=e1.bin
Path2=e2.bin
[LOADER_OPTION]
NUM=2
LOADER1=FlashData
LOADER2=FlashBoot
FlashData=e3.bin
FlashBoot=e4.bin
[OUTPUT]
PATH=cfg.img
[SYSTEM]
NEWIDB=true
SM3HASH=true
EOF
line "configuration mode, NEWIDB=true" "$(peak_rss_kib "$tool ldr.ini")"
rm -f cfg.img ldr.ini
line "info, 60 MiB LDR image" "$(peak_rss_kib "$tool info ldr.img")"
line "info --ini, 60 MiB LDR image" "$(peak_rss_kib "$tool info --ini ldr.img")"
rm -f ldr.img e*.bin
start=$(date +%s.%N)
zero_kib=$(peak_rss_kib "timeout 60 $tool info /dev/zero")
line "info /dev/zero" "$zero_kib"
awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "  info /dev/zero took %.2f s\n", e - s }'

# Typical image, wall time.
head -c $((128 << 10)) /dev/urandom >ddr.bin
head -c $((256 << 10)) /dev/urandom >usbplug.bin
head -c $((64 << 10)) /dev/urandom >FlashData.bin
head -c $((4 << 20)) /dev/urandom >FlashBoot.bin
typ_pack="$tool pack -c -ZQBA -v 1.31 -1 ddr.bin -2 usbplug.bin -3 FlashData.bin -3 FlashBoot.bin -o typ.img >/dev/null"
typ_copy="cat ddr.bin usbplug.bin FlashData.bin FlashBoot.bin >typ.tmp && mv typ.tmp typ.cat"
wall() {  # seconds of one run, at nanosecond resolution
  local s e
  s=$(date +%s.%N)
  bash -c "$1" >/dev/null
  e=$(date +%s.%N)
  awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'
}
p=0
c=0
wall "$typ_pack" >/dev/null
wall "$typ_copy" >/dev/null
for _ in $(seq "$runs"); do
  p=$(awk -v s="$p" -v t="$(wall "$typ_pack")" 'BEGIN { print s + t }')
  c=$(awk -v s="$c" -v t="$(wall "$typ_copy")" 'BEGIN { print s + t }')
done
awk -v p="$p" -v c="$c" -v n="$runs" 'BEGIN {
  printf "typical image (4.6 MB), wall time, mean of %d interleaved runs (target <= 1.30x)\n", n
  printf "  cat >tmp && mv   %7.4f s   1.00x\n", c / n
  printf "  pack             %7.4f s   %.2fx\n", p / n, (c > 0 ? p / c : 0)
}'
