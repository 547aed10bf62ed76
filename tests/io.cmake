# Cross-check of the file library's writers with an independent decoder:
# io_crosscheck_gen writes PNG, BMP and TGA files and what they must decode
# to; Debian's Python with Pillow reads them back.
add_executable(io_crosscheck_gen ${CMAKE_CURRENT_SOURCE_DIR}/io_crosscheck_gen.cpp)
target_link_libraries(io_crosscheck_gen PRIVATE vlio)
add_test(NAME io_pillow_crosscheck
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/io_pillow_crosscheck.py
                 $<TARGET_FILE:io_crosscheck_gen> ${CMAKE_CURRENT_BINARY_DIR}/io_crosscheck)
