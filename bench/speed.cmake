# vl-speed-input writes the generated images of the speed benchmark
# (bench/speed) and of profiling runs (bench/speed-profile).
add_executable(vl-speed-input speed_input.cpp)
target_link_libraries(vl-speed-input PRIVATE vlio vl_core)
target_include_directories(vl-speed-input PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
