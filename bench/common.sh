# Sourced by the benchmark scripts, with their arguments, once `root` (the
# source tree) is set: the tool under test (`tool`, the first argument, else
# the default build's), the number of timed runs (`runs`, $RUNS or 10), a
# scratch directory removed at exit and made the working directory, and the
# CPU time of shell commands.
tool=${1:-$root/build/default/src/app/ldrforge}
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
[ -x "$tool" ] || { echo "no ldrforge at $tool (build it first)"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package: time)"; exit 1; }
runs=${RUNS:-10}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# CPU seconds (user + system) of one run of a shell command and its children.
cpu_seconds() {
  /usr/bin/time -v -o cpu.txt bash -c "$1" >/dev/null
  awk -F': ' '/User time|System time/ { s += $2 } END { print s }' cpu.txt
}

# Mean CPU seconds of each command over $runs interleaved rounds, so that the
# machine's load falls on all of them alike.
cpu_means() {
  local -a sums
  local i c
  for ((i = 0; i < $#; i++)); do sums[i]=0; done
  # One round unmeasured: the first touch of memory costs more on a fresh
  # (virtual) machine than any later run.
  for c in "$@"; do cpu_seconds "$c" >/dev/null; done
  for _ in $(seq "$runs"); do
    i=0
    for c in "$@"; do
      sums[i]=$(awk -v s="${sums[i]}" -v t="$(cpu_seconds "$c")" 'BEGIN { print s + t }')
      i=$((i + 1))
    done
  done
  for ((i = 0; i < $#; i++)); do awk -v s="${sums[i]}" -v n="$runs" 'BEGIN { print s / n }'; done
}

# Peak resident memory in KiB that `/usr/bin/time -v -o FILE` wrote to FILE.
peak_rss_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }

# The median, minimum and maximum of the numbers on standard input, one a
# line (the first field of each line), on one line.
median_min_max() {
  sort -g | awk '{ r[NR] = $1 }
    END { med = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2; print med, r[1], r[NR] }'
}
