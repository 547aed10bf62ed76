# vl-batch-speed: the windowed program's batch beside the console program run
# once per file on the same inputs.
add_executable(vl-batch-speed batch_speed.cpp)
target_link_libraries(vl-batch-speed PRIVATE vl_engine)
target_include_directories(vl-batch-speed PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(vl-batch-speed PRIVATE VL_CLI_PATH="$<TARGET_FILE:vellomar-cli>")
add_dependencies(vl-batch-speed vellomar-cli)
