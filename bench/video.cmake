# The video benchmarks: bench_video_pool links the video library;
# bench/video_decode.sh times the decode beside ffmpeg.
target_link_libraries(bench_video_pool PRIVATE vl_video)
# vl-video-flicker compares the shimmer of still areas with ffmpeg's
# palettegen + paletteuse on a clip it makes.
add_executable(vl-video-flicker video_flicker.cpp)
target_link_libraries(vl-video-flicker PRIVATE vl_video)
