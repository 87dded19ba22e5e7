#!/usr/bin/env bash
# Runs the worked examples of README.md and checks that the tool prints
# exactly the lines shown there.
#
#   docs/check-readme.sh [path/to/ldrforge]   (default: build/default/src/app/ldrforge)
#
# In the "Worked examples" and "Reproducible builds" sections, an indented
# line "$ command" is run with bash in one scratch directory (a copy of
# examples/bin, as the README sets up), in order; the indented lines under
# it, up to the next command or the end of the block, are its expected
# output. The first ```ini block is saved as board.ini first; it must be
# examples/board.ini as it is. Exit status 0
# when every example matches.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/default/src/app/ldrforge}
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
[ -x "$tool" ] || { echo "no ldrforge at $tool"; exit 1; }
readme=$root/README.md

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/run"
ln -s "$tool" "$work/bin/ldrforge"
cp -r "$root/examples/bin" "$work/run/"
cp "$work/run/bin/ddr_init.bin" "$work/run/bin/FlashData.bin"
awk '/^```ini$/ {on = 1; next} on && /^```$/ {exit} on {print}' "$readme" >"$work/run/board.ini"
cmp -s "$work/run/board.ini" "$root/examples/board.ini" ||
  { echo "README's board.ini differs from examples/board.ini"; exit 1; }

# The examples, as NUL-separated records: a command, then its expected output.
section=$(awk '/^## (Worked examples|Reproducible builds)$/ {on = 1; next} /^## / {on = 0} on' "$readme")
failures=0 count=0
check() {  # command expected
  local got
  got=$(cd "$work/run" && PATH="$work/bin:$PATH" bash -c "$1" 2>&1) || true
  count=$((count + 1))
  if [ "$got" != "$2" ]; then
    failures=$((failures + 1))
    echo "README example differs: \$ $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$got") || true
  fi
}

cmd="" expected="" in_cmd=0
while IFS= read -r line; do
  if [[ $line == '    $ '* ]]; then
    [ $in_cmd -eq 1 ] && check "$cmd" "$expected"
    cmd=${line#    \$ } expected="" in_cmd=1
  elif [[ $in_cmd -eq 1 && $line == '    '* ]]; then
    expected+=${expected:+$'\n'}${line#    }
  elif [ $in_cmd -eq 1 ]; then
    check "$cmd" "$expected"
    in_cmd=0
  fi
done <<<"$section"
[ $in_cmd -eq 1 ] && check "$cmd" "$expected"

[ $count -gt 0 ] || { echo "no README examples found"; exit 1; }
if [ $failures -gt 0 ]; then
  echo "$failures of $count README examples differ"
  exit 1
fi
echo "all $count README examples match"
