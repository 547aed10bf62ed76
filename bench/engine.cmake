# vl-engine-speed measures the windowed program's engine (runJob, the
# pre-processing cache, the worker's cancellation) beside the core alone.
add_executable(vl-engine-speed engine_speed.cpp)
target_link_libraries(vl-engine-speed PRIVATE vl_engine)
target_include_directories(vl-engine-speed PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
