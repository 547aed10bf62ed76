# vl-frame-speed measures the windowed program's frame time with a large
# result on screen (bench/frame-speed runs it under a private Xvfb).
add_executable(vl-frame-speed frame_speed.cpp)
target_link_libraries(vl-frame-speed PRIVATE vl_gui vl_platform)
target_include_directories(vl-frame-speed PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
