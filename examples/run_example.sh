#!/usr/bin/env bash
# Runs the tool's main job on the bundled example. Usage: run_example.sh LDRFORGE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:?usage: run_example.sh path/to/ldrforge}
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "\$ ldrforge"
"$tool" || true

# Pack the bundled inputs into a loader image, then unpack it again.
cp -r "$here/bin" bin
echo "\$ ldrforge pack -c -ZQBA -v 1.31 -1 bin/ddr_init.bin -2 bin/usbplug.bin -3 bin/FlashBoot.bin -o loader.bin"
"$tool" pack -c -ZQBA -v 1.31 -1 bin/ddr_init.bin -2 bin/usbplug.bin -3 bin/FlashBoot.bin -o loader.bin
mkdir out
echo "\$ ldrforge unpack -i loader.bin -o out"
"$tool" unpack -i loader.bin -o out
ls -l out
