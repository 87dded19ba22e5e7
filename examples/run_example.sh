#!/usr/bin/env bash
# Runs the tool's main job on the bundled example: pack a loader image from
# examples/loader.ini (which also builds its ID block), then unpack it.
# Usage: run_example.sh LDRFORGE [OUTPUT_DIR]
set -euo pipefail
tool=${1:?usage: run_example.sh path/to/ldrforge [output-dir]}
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$(mktemp -d)}
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The configuration names its inputs relative to the working directory.
cp -r "$here/loader.ini" "$here/bin" "$out/"
cd "$out"

run() {
  echo "\$ ldrforge $*"
  "$tool" "$@"
  echo
}

run loader.ini
mkdir -p unpacked
run unpack -i example_loader.bin -o unpacked

echo "Written to $out:"
ls -l example_loader.bin example_idblock.img unpacked/
