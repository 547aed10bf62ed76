# Shared pieces of the memory benchmarks, sourced after work= is set:
# one timed run that records its peak resident memory, and the statistics
# of such runs.
if [ ! -x /usr/bin/time ]; then
  echo "$(basename "$0"): /usr/bin/time is missing (Debian package time)" >&2
  exit 1
fi

# Runs "$@" once; appends "seconds peakKiB" to the file $1.
once() {
  local sink="$1" t0 t1
  shift
  t0=$EPOCHREALTIME
  if ! /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>"$work/err"; then
    echo "$(basename "$0"): failed: $*" >&2
    cat "$work/err" >&2
    exit 1
  fi
  t1=$EPOCHREALTIME
  echo "$(awk "BEGIN { print $t1 - $t0 }") $(tail -1 "$work/rss")" >>"$sink"
}

# "median min max" of column $2 of file $1.
stats() {
  awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 }
    END { med = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
          printf "%.3f %.3f %.3f\n", med, v[1], v[NR] }'
}
