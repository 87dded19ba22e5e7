#!/usr/bin/env bash
# CPU time and peak memory of `ldrforge update` and `ldrforge extract`
# against a plain user-space copy of the bytes each writes, in one run.
#
#   bench/update_extract.sh [path/to/ldrforge]   (default: build/default/src/app/ldrforge)
#
# Cases: a "BOOT" image of 8 loader entries of 32 MiB (MIB changes the 32)
# whose last entry is replaced by a file of the same size (the whole image is
# written), and the extraction of that entry (to a file and to standard
# output); then the same update of an "LDR " image of a 2 KiB 471 entry and
# four loader entries of 7 MiB (the ID block holds under 32 MiB), whose
# FlashHead is rebuilt over them.
# Targets: CPU at most 1.1x the copy; peak resident memory under 16 MiB.
# Extract reads the whole image (its CRC covers every byte) to write one
# entry, so its time is also set against a copy of the image; to standard
# output an entry over 4 MiB is written in a second, checked pass.
# Needs /usr/bin/time (Debian package: time).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh" "$@"
mib=${MIB:-32}

make_input() {  # name size_in_KiB
  head -c "$(($2 * 1024))" /dev/urandom >"$1"
}

make_input usb.bin 2
loaders=()
for i in 1 2 3 4 5 6 7 8; do
  make_input "l$i.bin" $((mib * 1024))
  loaders+=(-3 "l$i.bin")
done
make_input new.bin $((mib * 1024))
"$tool" pack -c -ZQBA -v 1.31 -1 usb.bin "${loaders[@]}" -o boot.img >/dev/null
ldr_loaders=()
for i in 1 2 3 4; do
  make_input "m$i.bin" $((7 * 1024))
  ldr_loaders+=(-3 "m$i.bin")
done
make_input newm.bin $((7 * 1024))
"$tool" pack -n -c -ZQBA -v 1.31 -1 usb.bin "${ldr_loaders[@]}" -o ldr.img >/dev/null

update="$tool update -i boot.img -o out.img -e l8=new.bin"
copy_image="cat boot.img | dd bs=256K of=copy.img status=none"
extract="$tool extract -i boot.img -e l8 -o l8.out"
extract_stdout="$tool extract -i boot.img -e l8 -o - 2>/dev/null >l8.stdout"
copy_entry="cat l8.bin | dd bs=256K of=copy.bin status=none"
update_ldr="$tool update -i ldr.img -o outldr.img -e m4=newm.bin"
copy_ldr="cat ldr.img | dd bs=256K of=copy.img status=none"
extract_ldr="$tool extract -i ldr.img -e m4 -o - 2>/dev/null >m4.stdout"
copy_ldr_entry="cat m4.bin | dd bs=256K of=copy.bin status=none"

mapfile -t cpu < <(cpu_means "$update" "$copy_image" "$extract" "$extract_stdout" "$copy_entry" \
  "$update_ldr" "$copy_ldr" "$extract_ldr" "$copy_ldr_entry")

peak_kib() {  # peak resident set of one run, KiB
  /usr/bin/time -v -o rss.txt bash -c "$1" >/dev/null
  awk -F': ' '/Maximum resident set size/ { print $2 }' rss.txt
}
rss_update=$(peak_kib "$update")
rss_extract=$(peak_kib "$extract")
rss_update_ldr=$(peak_kib "$update_ldr")
rss_extract_stdout=$(peak_kib "$extract_stdout")
rss_extract_ldr=$(peak_kib "$extract_ldr")

echo "ldrforge: $tool, runs: $runs"
awk -v m="$mib" -v u="${cpu[0]}" -v ci="${cpu[1]}" -v e="${cpu[2]}" -v es="${cpu[3]}" \
    -v ce="${cpu[4]}" -v ul="${cpu[5]}" -v cl="${cpu[6]}" -v el="${cpu[7]}" -v cel="${cpu[8]}" \
    -v ru="$rss_update" -v re="$rss_extract" -v rl="$rss_update_ldr" \
    -v res="$rss_extract_stdout" -v rel="$rss_extract_ldr" 'BEGIN {
  printf "CPU time (user + system), mean of interleaved runs (target <= 1.10x)\n"
  printf "  update, BOOT 8 x %d MiB     %7.3f s   copy of the image %7.3f s   %.2fx\n", m, u, ci, u / ci
  printf "  extract, %d MiB to a file   %7.3f s   copy of the entry %7.3f s   %.2fx\n", m, e, ce, e / ce
  printf "  extract, %d MiB to stdout   %7.3f s   copy of the entry %7.3f s   %.2fx\n", m, es, ce, es / ce
  printf "  extract, 7 MiB to stdout    %7.3f s   copy of the entry %7.3f s   %.2fx\n", el, cel, el / cel
  printf "extract against a copy of the image it reads\n"
  printf "  to a file                   %7.3f s   copy of the image %7.3f s   %.2fx\n", e, ci, e / ci
  printf "  to stdout (two passes)      %7.3f s   copy of the image %7.3f s   %.2fx\n", es, ci, es / ci
  printf "  7 MiB of LDR to stdout      %7.3f s   copy of the image %7.3f s   %.2fx\n", el, cl, el / cl
  printf "  update, LDR 4 x 7 MiB       %7.3f s   copy of the image %7.3f s   %.2fx\n", ul, cl, ul / cl
  printf "peak RSS (target under 16 MiB)\n"
  printf "  update, BOOT   %7.1f MiB\n", ru / 1024
  printf "  extract        %7.1f MiB\n", re / 1024
  printf "  extract, stdout %6.1f MiB\n", res / 1024
  printf "  extract, LDR stdout %2.1f MiB\n", rel / 1024
  printf "  update, LDR    %7.1f MiB\n", rl / 1024
}'
