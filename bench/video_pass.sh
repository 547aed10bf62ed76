#!/usr/bin/env bash
# The whole road from a clip to numbered PNG frames, ours beside ffmpeg's
# two-step palette reduction, measured side by side.
#
#   bench/video_pass.sh [CLIP]
#
# By default a 1280 x 720, 300-frame H.264 clip is made with ffmpeg. Each
# run times, interleaved, as wall time and peak resident memory:
#   - our unattended export, `Vellomar --shot S --colors 32 --stabilize 0
#     --export DIR CLIP`, under a private Xvfb: decode, the full pass, the
#     PNG frames and the palette written;
#   - the same with --stabilize 50 (flicker strength 0.5: smoothing and the
#     sequential flicker chain);
#   - ffmpeg -i CLIP -vf palettegen=max_colors=32 pal.png followed by
#     ffmpeg -i CLIP -i pal.png -lavfi paletteuse DIR/f_%04d.png (both
#     decode the clip; the time is the sum, the peak the larger of the two).
# Every run must write as many frames as the clip has. Prints the median,
# minimum and maximum of each, the ratios of the medians, and the peak
# memory against the frames' raw size (3 bytes a pixel).
#
# Environment: BUILD (default build/, built first; any other folder is used
# as it is, so a frozen build can be measured), RUNS (default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build}"
runs="${RUNS:-3}"

. "$root/bench/video_setup.sh"
program="$build/platform/Vellomar"
[ "$build" = "$root/build" ] && cmake --build "$build" -j 8 --target Vellomar >/dev/null

# A private X server for our runs, stopped on exit with the scratch folder.
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
: >"$work/server.xauth"
: >"$work/client.xauth"
xauth -q -f "$work/server.xauth" add :0 . "$cookie"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -auth "$work/server.xauth" \
  3>"$work/display.txt" >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for ((i = 0; i < 300; i++)); do
  grep -q '^[0-9]' "$work/display.txt" 2>/dev/null && break
  sleep 0.1
done
display=":$(head -n 1 "$work/display.txt")"
xauth -q -f "$work/client.xauth" add "$display" . "$cookie"
mkdir -p "$work/home"

frames="$("$probe" --decode-only "$clip" | sed -n 's/^frames=//p')"

# Files in folder $1 named like a frame ($2 a grep pattern).
count_frames() { ls "$1" | grep -c "$2" || true; }

# One export: prints "seconds peak_kb".
ours() {
  local out="$work/ours"
  rm -rf "$out"
  mkdir -p "$out"
  env DISPLAY="$display" XAUTHORITY="$work/client.xauth" HOME="$work/home" \
    XDG_CONFIG_HOME="$work/home/.config" \
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$program" --shot "$work/shot.png" \
    --colors 32 "$@" --export "$out" "$clip" >"$work/ours.log" 2>&1 ||
    { cat "$work/ours.log" >&2; exit 1; }
  local n
  n=$(count_frames "$out" '_[0-9]*\.png$')
  [ "$n" = "$frames" ] || { echo "ours wrote $n of $frames frames" >&2; exit 1; }
  cat "$work/time.txt"
}
theirs() {
  local out="$work/theirs"
  rm -rf "$out"
  mkdir -p "$out"
  /usr/bin/time -f "%e %M" -o "$work/t1.txt" ffmpeg -nostdin -hide_banner -loglevel error -y \
    -i "$clip" -vf "palettegen=max_colors=32" "$work/pal.png"
  /usr/bin/time -f "%e %M" -o "$work/t2.txt" ffmpeg -nostdin -hide_banner -loglevel error -y \
    -i "$clip" -i "$work/pal.png" -lavfi paletteuse "$out/f_%04d.png"
  local n
  n=$(count_frames "$out" '^f_[0-9]*\.png$')
  [ "$n" = "$frames" ] || { echo "ffmpeg wrote $n of $frames frames" >&2; exit 1; }
  read -r s1 m1 <"$work/t1.txt"
  read -r s2 m2 <"$work/t2.txt"
  awk -v a="$s1" -v b="$s2" -v c="$m1" -v d="$m2" 'BEGIN { printf "%.2f %d\n", a + b, (c > d ? c : d) }'
}

plain=()
smooth=()
ff=()
for ((i = 0; i < runs; i++)); do
  plain+=("$(ours --stabilize 0)")
  smooth+=("$(ours --stabilize 50)")
  ff+=("$(theirs)")
done

# column N ROWS...: the N-th field of every row
column() {
  local c="$1"
  shift
  printf "%s\n" "$@" | awk -v c="$c" '{ print $c }'
}

read -r w h <<<"$("$probe" --decode-only "$clip" |
  awk -F= '/^width=/ { w = $2 } /^height=/ { h = $2 } END { print w, h }')"
raw_mb=$(awk -v w="$w" -v h="$h" -v n="$frames" 'BEGIN { printf "%.1f", w * h * 3 * n / 1048576 }')
echo "clip: $clip ($w x $h, $frames frames; raw frames $raw_mb MB); program: $program"
printf "%-34s %8s %8s %8s   %9s %9s %9s\n" "" "median s" "min s" "max s" "median MB" "min MB" \
  "max MB"
for who in plain smooth ff; do
  declare -n rows="$who"
  read -r tm tmin tmax <<<"$(column 1 "${rows[@]}" | stats)"
  read -r rm rmin rmax <<<"$(column 2 "${rows[@]}" | awk '{ print $1 / 1024 }' | stats)"
  case $who in
    plain) label="ours, export, no smoothing" ;;
    smooth) label="ours, export, flicker 0.5" ;;
    ff) label="ffmpeg palettegen + paletteuse" ;;
  esac
  printf "%-34s %8s %8s %8s   %9.0f %9.0f %9.0f\n" "$label" "$tm" "$tmin" "$tmax" "$rm" "$rmin" \
    "$rmax"
  eval "${who}_time=$tm; ${who}_rss=$rm"
done
awk -v a="$plain_time" -v b="$smooth_time" -v c="$ff_time" \
  'BEGIN { printf "time, medians against ffmpeg: no smoothing %.2f, flicker 0.5 %.2f\n", a / c, b / c }'
awk -v a="$plain_rss" -v b="$smooth_rss" -v c="$ff_rss" -v r="$raw_mb" \
  'BEGIN { printf "peak, medians: flicker 0.5 / no smoothing %.2f; against raw frames %.2f and %.2f; ffmpeg %.0f MB\n", b / a, a / r, b / r, c }'
