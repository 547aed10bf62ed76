# The console program's tests link its parsing library and run the built
# vellomar-cli as a child process.
if(TARGET vellomar-cli)
  file(GLOB VL_CLI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cli_*_test.cpp)
  foreach(src ${VL_CLI_TESTS})
    get_filename_component(name ${src} NAME_WE)
    target_link_libraries(${name} PRIVATE vl_cli)
    target_compile_definitions(${name} PRIVATE VL_CLI_EXE="$<TARGET_FILE:vellomar-cli>")
    add_dependencies(${name} vellomar-cli)
  endforeach()
endif()
