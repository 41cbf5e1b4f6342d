# The handheld link's block copy of a large file to a mounted-folder handheld,
# beside dd writing the same bytes in the same blocks with its final sync.
if(TARGET toolkit_device)
  add_executable(bench_device_copy ${CMAKE_CURRENT_LIST_DIR}/bench_device_copy.cpp)
  target_link_libraries(bench_device_copy PRIVATE toolkit_device Qt6::Widgets)
endif()
