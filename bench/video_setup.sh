# Shared set-up of the video benchmarks, sourced with root, build and the
# first argument in place: builds vlvideo-probe (probe=) when build is the
# default build/ (any other build is used as it is), makes a scratch
# folder removed on exit (work=) and the temp folder the store writes into
# (TMPDIR), and, unless a clip was given, encodes the benchmark clip (clip=):
# 1280x720, 300 frames of a moving test pattern with temporal noise, H.264.
if [ "$build" = "$root/build" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j 8 --target vlvideo-probe >/dev/null
fi
probe="$build/gui/video/vlvideo-probe"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
clip="${1:-}"
if [ -z "$clip" ]; then
  clip="$work/clip.mp4"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=30" -vf "noise=alls=8:allf=t" -frames:v 300 \
    -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p "$clip"
fi
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

# Median, minimum and maximum of the numbers on standard input, one a line.
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%g %g %g", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
