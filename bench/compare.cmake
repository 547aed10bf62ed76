# Side-by-side comparison with other quantisers (bench/compare_pngquant.sh):
# vl-compare measures one image against another, vl-compare-inputs writes the
# generated test images.
add_executable(vl-compare compare.cpp)
target_link_libraries(vl-compare PRIVATE vlio vl_core)
add_executable(vl-compare-inputs compare_inputs.cpp)
target_link_libraries(vl-compare-inputs PRIVATE vlio vl_core)
target_include_directories(vl-compare-inputs PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
