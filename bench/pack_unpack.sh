#!/usr/bin/env bash
# Times `ldrforge pack` and `ldrforge unpack` against `cat` of the same inputs
# into one file, in one run, and prints the ratios and peak resident memory.
#
#   bench/pack_unpack.sh [path/to/ldrforge]   (default: build/default/src/app/ldrforge)
#
# Cases: 8 loader inputs of 32 MiB (256 MiB, plus the 2 KiB 471 entry every
# image needs), and a typical image (471 of 64 KiB, 472 of 256 KiB, loader
# entries of 300 KiB and 4 MiB). Uses hyperfine when installed, else repeated
# runs under /usr/bin/time. Targets: pack and unpack at most 1.5x cat for
# 256 MiB and 2x cat for the typical image; pack under 16 MiB resident.
#
# Then, with /usr/bin/time -v (Debian package: time):
# - CPU time (user + system) of pack and unpack of the 256 MiB case against a
#   plain user-space copy of the same bytes (cat ... | dd bs=256K), runs
#   interleaved; target at most 1.1x.
# - Peak resident memory: pack of a 512 MiB 471 entry and of 512 MiB of
#   loader entries (target under 16 MiB), unpack and idb -l of the 471 image
#   (target at most the image size + 16 MiB; its ID block is 24 MiB). BIG_MIB
#   changes the 512.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh" "$@"

make_input() {  # name size_in_KiB
  head -c "$(($2 * 1024))" /dev/urandom >"$1"
}

# Case 1: 256 MiB of loader entries.
mkdir big big_out
make_input big/usb.bin 2
big_loaders=()
for i in 1 2 3 4 5 6 7 8; do
  make_input "big/l$i.bin" $((32 * 1024))
  big_loaders+=(-3 "big/l$i.bin")
done
big_pack="$tool pack -c -ZQBA -v 1.31 -1 big/usb.bin ${big_loaders[*]} -o big.img"
big_unpack="$tool unpack -i big.img -o big_out"
big_cat="cat big/usb.bin big/l1.bin big/l2.bin big/l3.bin big/l4.bin big/l5.bin big/l6.bin big/l7.bin big/l8.bin >big.cat"

# Case 2: a typical image.
mkdir typ typ_out
make_input typ/ddr.bin 64
make_input typ/usbplug.bin 256
make_input typ/FlashData.bin 300
make_input typ/FlashBoot.bin 4096
typ_pack="$tool pack -c -ZQBA -v 1.31 -1 typ/ddr.bin -2 typ/usbplug.bin -3 typ/FlashData.bin -3 typ/FlashBoot.bin -o typ.img"
typ_unpack="$tool unpack -i typ.img -o typ_out"
typ_cat="cat typ/ddr.bin typ/usbplug.bin typ/FlashData.bin typ/FlashBoot.bin >typ.cat"

# The images unpack reads.
eval "$big_pack" >/dev/null
eval "$typ_pack" >/dev/null

# Mean seconds of each command, one per line, in the order given.
time_commands() {
  if command -v hyperfine >/dev/null; then
    hyperfine --warmup 2 --runs "$runs" --export-csv times.csv "$@" >/dev/null
    tail -n +2 times.csv | cut -d, -f2
  else
    local c
    for c in "$@"; do
      local sum=0
      for _ in $(seq "$runs"); do
        eval "/usr/bin/time -f %e -o t.txt $c" >/dev/null
        sum=$(awk -v s="$sum" -v t="$(tail -n 1 t.txt)" 'BEGIN { print s + t }')
      done
      awk -v s="$sum" -v n="$runs" 'BEGIN { print s / n }'
    done
  fi
}

peak_kib() {  # peak resident set of one run of the command itself, KiB
  eval "/usr/bin/time -f %M -o rss.txt $1" >/dev/null
  tail -n 1 rss.txt
}

report() {  # label pack unpack cat
  local label=$1
  local -a t
  mapfile -t t < <(time_commands "$2" "$3" "$4")
  local rss_pack rss_unpack rss_cat
  rss_pack=$(peak_kib "$2")
  rss_unpack=$(peak_kib "$3")
  rss_cat=$(peak_kib "$4")
  awk -v l="$label" -v p="${t[0]}" -v u="${t[1]}" -v c="${t[2]}" \
      -v rp="$rss_pack" -v ru="$rss_unpack" -v rc="$rss_cat" 'BEGIN {
    printf "%s\n", l
    printf "  cat     %8.4f s   1.00x        peak RSS %7.1f MiB\n", c, rc / 1024
    printf "  pack    %8.4f s   %.2fx of cat  peak RSS %7.1f MiB\n", p, p / c, rp / 1024
    printf "  unpack  %8.4f s   %.2fx of cat  peak RSS %7.1f MiB\n", u, u / c, ru / 1024
  }'
}

echo "ldrforge: $tool"
echo "timer: $(command -v hyperfine >/dev/null && hyperfine --version || echo /usr/bin/time), runs: $runs"
report "256 MiB (8 x 32 MiB loader entries)" "$big_pack" "$big_unpack" "$big_cat"
report "typical image (64 KiB, 256 KiB, 300 KiB, 4 MiB)" "$typ_pack" "$typ_unpack" "$typ_cat"

big_copy_in="cat big/usb.bin big/l1.bin big/l2.bin big/l3.bin big/l4.bin big/l5.bin big/l6.bin big/l7.bin big/l8.bin | dd bs=256K of=big.cat status=none"
big_copy_out="cat big.img | dd bs=256K of=big.copy status=none"
mapfile -t cpu < <(cpu_means "$big_pack" "$big_copy_in" "$big_unpack" "$big_copy_out")
awk -v p="${cpu[0]}" -v pc="${cpu[1]}" -v u="${cpu[2]}" -v uc="${cpu[3]}" 'BEGIN {
  printf "CPU time (user + system), 8 x 32 MiB, mean of interleaved runs (target <= 1.10x)\n"
  printf "  pack    %7.3f s   copy of the inputs %7.3f s   %.2fx\n", p, pc, p / pc
  printf "  unpack  %7.3f s   copy of the image  %7.3f s   %.2fx\n", u, uc, u / uc
}'
rm -rf big big_out big.img big.cat big.copy typ typ_out

# Peak resident set of a command, KiB, from /usr/bin/time -v.
peak_rss_kib() {
  eval "/usr/bin/time -v -o rss.txt $1" >/dev/null
  awk -F': ' '/Maximum resident set size/ { print $2 }' rss.txt
}

mib=${BIG_MIB:-512}
mkdir mem mem_out
make_input mem/ddr.bin $((mib * 1024))
make_input mem/FlashData.bin $((12 * 1024))
make_input mem/FlashBoot.bin $((12 * 1024))
mem_loaders=()
for i in $(seq 1 $((mib / 32))); do
  make_input "mem/l$i.bin" $((32 * 1024))
  mem_loaders+=(-3 "mem/l$i.bin")
done
rss_pack471=$(peak_rss_kib "$tool pack -c -ZQBA -v 1.31 -1 mem/ddr.bin -3 mem/FlashData.bin -3 mem/FlashBoot.bin -o mem471.img")
rm -f mem/ddr.bin
rss_packldr=$(peak_rss_kib "$tool pack -c -ZQBA -v 1.31 -1 mem/FlashData.bin ${mem_loaders[*]} -o memldr.img")
rm -f mem/l*.bin
rm -f memldr.img
rss_unpack=$(peak_rss_kib "$tool unpack -i mem471.img -o mem_out")
rm -f mem_out/*
rss_idb=$(peak_rss_kib "$tool idb -l -o mem.idb mem471.img")
img_kib=$(($(stat -c %s mem471.img) / 1024))
awk -v m="$mib" -v img="$img_kib" -v p1="$rss_pack471" -v p2="$rss_packldr" -v u="$rss_unpack" \
    -v d="$rss_idb" 'BEGIN {
  printf "peak RSS (image of %.1f MiB; limits 16 MiB for pack, image + 16 MiB otherwise)\n", img / 1024
  printf "  pack, %d MiB 471 entry        %7.1f MiB   %.2fx of 16 MiB\n", m, p1 / 1024, p1 / 16384
  printf "  pack, %d MiB loader entries   %7.1f MiB   %.2fx of 16 MiB\n", m, p2 / 1024, p2 / 16384
  printf "  unpack                         %7.1f MiB   %.3fx of the image, image + %.1f MiB\n", u / 1024, u / img, (u - img) / 1024
  printf "  idb -l                         %7.1f MiB   %.3fx of the image, image + %.1f MiB\n", d / 1024, d / img, (d - img) / 1024
}'
