# The video benchmarks: bench_video_pool links the video library;
# bench/video_decode.sh times the decode beside ffmpeg.
target_link_libraries(bench_video_pool PRIVATE vl_video)
