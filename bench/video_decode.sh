#!/usr/bin/env bash
# Decoding a clip into the video worker's frame store beside ffmpeg decoding
# the same clip to raw RGBA, measured side by side.
#
#   bench/video_decode.sh [CLIP]
#
# By default a 1280 x 720, 300-frame H.264 clip is made with ffmpeg. Each
# run decodes it once with `vlvideo-probe --decode-only` (frames as RGB into
# the unlinked temp files, each thumbnail beside its frame) and once with
# `ffmpeg -i CLIP -f rawvideo -pix_fmt rgba FILE`, both writing into the
# same temp folder, alternating. Prints the wall time and peak resident
# memory of each run and their median, minimum and maximum, and the ratio of
# the medians.
#
# Environment: BUILD (default build/), RUNS (default 7).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
runs="${RUNS:-7}"

. "$root/bench/video_setup.sh"

# One timed run: prints "seconds peak_kb".
timed() { /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null && cat "$work/time.txt"; }

ours=()
theirs=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(timed "$probe" --decode-only --timeout 600 "$clip")")
  theirs+=("$(timed ffmpeg -nostdin -hide_banner -loglevel error -y -i "$clip" \
    -f rawvideo -pix_fmt rgba "$TMPDIR/raw.rgba")")
  rm -f "$TMPDIR/raw.rgba"
done


frames="$("$probe" --decode-only "$clip" | sed -n 's/^frames=//p')"
echo "clip: $clip ($frames frames)"
printf "%-22s %10s %10s %10s   %12s %12s %12s\n" "" "median s" "min s" "max s" \
  "median MB" "min MB" "max MB"
for who in ours theirs; do
  declare -n rows="$who"
  read -r tm tmin tmax <<<"$(printf "%s\n" "${rows[@]}" | awk '{ print $1 }' | stats)"
  read -r rm rmin rmax <<<"$(printf "%s\n" "${rows[@]}" | awk '{ print $2 / 1024 }' | stats)"
  label="vlvideo-probe"
  [ "$who" = theirs ] && label="ffmpeg rawvideo rgba"
  printf "%-22s %10s %10s %10s   %12.1f %12.1f %12.1f\n" "$label" "$tm" "$tmin" "$tmax" \
    "$rm" "$rmin" "$rmax"
  eval "${who}_time=$tm; ${who}_rss=$rm"
done
awk -v a="$ours_time" -v b="$theirs_time" -v c="$ours_rss" -v d="$theirs_rss" \
  'BEGIN { printf "time ratio (median): %.2f; peak memory ours - ffmpeg (median): %+.1f MB\n", a / b, c - d }'
