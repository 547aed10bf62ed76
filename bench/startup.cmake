# vl-startup-speed times the windowed program's start-up to its first frame
# and its frame time afterwards (bench/startup-speed runs it under a private
# Xvfb, several times).
add_executable(vl-startup-speed startup_speed.cpp)
target_link_libraries(vl-startup-speed PRIVATE vl_gui vl_platform)
