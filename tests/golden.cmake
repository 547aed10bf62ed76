# The golden-output test runs the built vellomar-cli as a child process.
if(TARGET vellomar-cli AND TARGET golden_test)
  target_compile_definitions(golden_test PRIVATE VL_CLI_EXE="$<TARGET_FILE:vellomar-cli>")
  add_dependencies(golden_test vellomar-cli)
endif()
