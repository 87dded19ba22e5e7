#!/usr/bin/env bash
# Runs the tool's main job on the bundled example. Usage: run_example.sh LDRFORGE
set -euo pipefail
tool=${1:?usage: run_example.sh path/to/ldrforge}
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "\$ ldrforge"
"$tool" || true
