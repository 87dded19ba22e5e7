# Sourced by the benchmark scripts: CPU time of shell commands, measured with
# /usr/bin/time -v in the current directory (it leaves cpu.txt there); the
# caller sets `runs`.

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
