#!/usr/bin/env bash
# CPU time of `ldrforge info` on a 256 MiB loader image (8 loader entries of
# 32 MiB, plus the 2 KiB 471 entry every image needs) against `sha256sum` of
# the same file, runs interleaved so that the machine's load falls on both
# alike; the same for a 60 MiB "LDR " image (4 entries of 15 MiB, two under
# each head); and the peak resident memory of info.
#
#   bench/info.sh [path/to/ldrforge]   (default: build/default/src/app/ldrforge)
#
# Targets: info at most 1.5x the CPU time of sha256sum; peak resident memory
# below 16 MiB. Needs /usr/bin/time (Debian: time).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh" "$@"

head -c 2048 /dev/urandom >usb.bin
loaders=()
for i in 1 2 3 4 5 6 7 8; do
  head -c $((32 << 20)) /dev/urandom >"l$i.bin"
  loaders+=(-3 "l$i.bin")
done
"$tool" pack -c -ZQBA -v 1.31 -1 usb.bin "${loaders[@]}" -o big.img >/dev/null

# The images under each head make one ID block of at most 32 MiB.
for i in 1 2 3 4; do head -c $((15 << 20)) "l$i.bin" >"h$i.bin"; done
"$tool" pack -n -c -ZQBA -v 1.31 -1 h1.bin -1 h2.bin -3 h3.bin -3 h4.bin -o ldr.img >/dev/null
rm -f l*.bin h*.bin

"$tool" info big.img >/dev/null || { echo "info does not accept the image"; exit 1; }
"$tool" info ldr.img >/dev/null || { echo "info does not accept the LDR image"; exit 1; }
mapfile -t cpu < <(cpu_means "sha256sum big.img" "$tool info big.img" "$tool info --json big.img" \
  "sha256sum ldr.img" "$tool info ldr.img")
/usr/bin/time -v -o rss.txt "$tool" info big.img >/dev/null
rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' rss.txt)
echo "ldrforge: $tool, runs: $runs"
awk -v s="${cpu[0]}" -v i="${cpu[1]}" -v j="${cpu[2]}" -v ls="${cpu[3]}" -v li="${cpu[4]}" \
  -v r="$rss" 'BEGIN {
  printf "CPU time (user + system), 256 MiB loader image, mean of interleaved runs (target <= 1.50x)\n"
  printf "  sha256sum      %7.3f s   1.00x\n", s
  printf "  info           %7.3f s   %.2fx of sha256sum\n", i, i / s
  printf "  info --json    %7.3f s   %.2fx of sha256sum\n", j, j / s
  printf "60 MiB LDR image (heads rebuilt from the entries they cover)\n"
  printf "  sha256sum      %7.3f s   1.00x\n", ls
  printf "  info           %7.3f s   %.2fx of sha256sum\n", li, li / ls
  printf "peak RSS of info %7.1f MiB   (target < 16 MiB, whatever the image size)\n", r / 1024
}'
