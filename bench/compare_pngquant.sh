#!/usr/bin/env bash
# Quality and speed of vellomar-cli beside pngquant, measured side by side.
#
#   bench/compare_pngquant.sh [IMAGE.png ...]
#
# Converts each image (by default the generated photograph, UI render and
# sprite sheet of vl-compare-inputs) with both programs at 16, 64 and 256
# colours, dithered and undithered, measures both outputs against the
# original with vl-compare, and prints PSNR, mean ΔE, mean ΔE after a small
# blur (fairer to dithering) and the median wall time per megapixel of each,
# with the time ratio. Both programs run pinned to one
# core when taskset is available.
#
# Environment: BUILD (default build/), RUNS (timed runs per case, default 5).
# pngquant is installed with apt-get when it is missing (benchmark only).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
runs="${RUNS:-5}"

if ! command -v pngquant >/dev/null 2>&1; then
  echo "compare: installing pngquant for the benchmark"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get install -y --no-install-recommends pngquant
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target vellomar-cli vl-compare vl-compare-inputs >/dev/null
cli="$build/cli/vellomar-cli"
measure="$build/bench/vl-compare"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

images=("$@")
if [ ${#images[@]} -eq 0 ]; then
  "$build/bench/vl-compare-inputs" "$work/in"
  images=("$work/in/photo.png" "$work/in/ui.png" "$work/in/sprites.png")
fi

pin=()
if command -v taskset >/dev/null 2>&1; then pin=(taskset -c "$(( $(nproc) - 1 ))"); fi
export OMP_NUM_THREADS=1

# Arithmetic on decimal numbers.
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# Runs "$@" $runs times; prints the median, min and max wall time in seconds.
timed() {
  local times=() t0 t1
  for ((k = 0; k < runs; ++k)); do
    t0=$EPOCHREALTIME
    "${pin[@]}" "$@" >/dev/null 2>&1
    t1=$EPOCHREALTIME
    times+=("$(calc "$t1 - $t0")")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
          printf "%.4f %.4f %.4f\n", m, v[1], v[NR] }'
}

# "psnr deltaE blurDeltaE megapixels" of $2 against $1.
quality() {
  "$measure" "$1" "$2" | awk '{ printf "%s %s %s %.6f\n", $6, $8, $12, $2 * $4 / 1e6 }'
}

printf '%-10s %6s %-3s | %6s %7s %7s %6s | %6s %7s %7s %6s | %5s\n' \
  image colors fs dB "ΔE" "blurΔE" "s/MP" dB "ΔE" "blurΔE" "s/MP" ratio
printf '%-21s | %-28s| %-28s|\n' "" "vellomar-cli" "pngquant"
printf '%s\n' "----------------------------------------------------------------------------------------"
noise=()
for img in "${images[@]}"; do
  name="$(basename "$img" .png)"
  for colors in 16 64 256; do
    for dither in on off; do
      ours=(-c "$colors" -o "$work/ours.png" "$img")
      theirs=("$colors" --force --output "$work/pq.png" "$img")
      if [ "$dither" = off ]; then
        ours=(-d none "${ours[@]}")
        theirs=(--nofs "${theirs[@]}")
      fi
      read -r tOurs minOurs maxOurs < <(timed "$cli" "${ours[@]}")
      read -r tPq minPq maxPq < <(timed pngquant "${theirs[@]}")
      read -r dbOurs deOurs blurOurs mp < <(quality "$img" "$work/ours.png")
      read -r dbPq dePq blurPq _ < <(quality "$img" "$work/pq.png")
      printf '%-10s %6s %-3s | %6.2f %6.3f %6.3f %6.3f | %6.2f %6.3f %6.3f %6.3f | %5.2f\n' \
        "$name" "$colors" "$dither" "$dbOurs" "$deOurs" "$blurOurs" "$(calc "$tOurs / $mp")" \
        "$dbPq" "$dePq" "$blurPq" "$(calc "$tPq / $mp")" "$(calc "$tOurs / $tPq")"
      noise+=("$(printf '%-10s %6s %-3s ours %.3f..%.3f s  pngquant %.3f..%.3f s' \
        "$name" "$colors" "$dither" "$minOurs" "$maxOurs" "$minPq" "$maxPq")")
    done
  done
done
echo
echo "ratio = median wall time of vellomar-cli / median of pngquant over $runs runs (below 1: faster)"
echo "min..max wall time per case:"
printf '  %s\n' "${noise[@]}"
