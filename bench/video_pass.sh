#!/usr/bin/env bash
# A full processing pass over a clip beside ffmpeg's two-step palette
# reduction, measured side by side.
#
#   bench/video_pass.sh [CLIP]
#
# By default a 1280 x 720, 300-frame H.264 clip is made with ffmpeg. Each
# run times, interleaved:
#   - our pass at 32 colours with trim, no smoothing (vlvideo-probe's
#     pass_seconds: from the request to the last frame's result, the decode
#     excluded), on the machine's threads (at most 8);
#   - the same with flicker strength 0.5 (smoothing and the sequential
#     flicker chain);
#   - ffmpeg -i CLIP -vf palettegen=max_colors=32 pal.png followed by
#     ffmpeg -i CLIP -i pal.png -lavfi paletteuse -f null - (wall time of
#     both, decoding included).
# Prints the median, minimum and maximum of each, the ratios of the medians,
# and our peak resident memory against the frames' raw size (3 bytes a
# pixel).
#
# Environment: BUILD (default build/), RUNS (default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
runs="${RUNS:-3}"

. "$root/bench/video_setup.sh"

# One probe run: prints "pass_seconds peak_kb".
ours() {
  /usr/bin/time -f "%M" -o "$work/time.txt" "$probe" --timeout 3600 --colors 32 --trim 0 "$@" \
    "$clip" >"$work/out.txt"
  echo "$(sed -n 's/^pass_seconds=//p' "$work/out.txt") $(cat "$work/time.txt")"
}
theirs() {
  local start end
  start=$(date +%s.%N)
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$clip" -vf "palettegen=max_colors=32" \
    "$work/pal.png"
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$clip" -i "$work/pal.png" -lavfi paletteuse \
    -f null -
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f 0\n", b - a }'
}

plain=()
smooth=()
ff=()
for ((i = 0; i < runs; i++)); do
  plain+=("$(ours)")
  smooth+=("$(ours --flicker 0.5)")
  ff+=("$(theirs)")
done

# column N ROWS...: the N-th field of every row
column() {
  local c="$1"
  shift
  printf "%s\n" "$@" | awk -v c="$c" '{ print $c }'
}

read -r w h n <<<"$("$probe" --decode-only "$clip" |
  awk -F= '/^width=/ { w = $2 } /^height=/ { h = $2 } /^frames=/ { n = $2 } END { print w, h, n }')"
raw_mb=$(awk -v w="$w" -v h="$h" -v n="$n" 'BEGIN { printf "%.1f", w * h * 3 * n / 1048576 }')
echo "clip: $clip ($w x $h, $n frames; raw frames $raw_mb MB)"
printf "%-34s %9s %9s %9s   %12s\n" "" "median s" "min s" "max s" "peak MB"
for who in plain smooth ff; do
  declare -n rows="$who"
  read -r tm tmin tmax <<<"$(column 1 "${rows[@]}" | stats)"
  read -r rm _ _ <<<"$(column 2 "${rows[@]}" | stats)"
  case $who in
    plain) label="ours, trim, no smoothing" ;;
    smooth) label="ours, trim, flicker 0.5" ;;
    ff) label="ffmpeg palettegen + paletteuse" ;;
  esac
  peak="-"
  [ "$who" != ff ] && peak=$(awk -v k="$rm" -v r="$raw_mb" 'BEGIN { printf "%.0f (%.2f x raw)", k / 1024, k / 1024 / r }')
  printf "%-34s %9s %9s %9s   %s\n" "$label" "$tm" "$tmin" "$tmax" "$peak"
  eval "${who}_median=$tm"
done
awk -v a="$plain_median" -v b="$smooth_median" -v c="$ff_median" \
  'BEGIN { printf "ratios of the medians to ffmpeg: no smoothing %.2f, flicker 0.5 %.2f\n", a / c, b / c }'
