add_executable(device_helper ${CMAKE_CURRENT_LIST_DIR}/device_helper.cpp)
target_link_libraries(device_helper PRIVATE toolkit_device)

gin_add_test(test_device GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_device.cpp
  LIBS toolkit_device testsupport_mountcalls Qt6::Test)
add_dependencies(test_device device_helper)
target_compile_definitions(test_device PRIVATE DEVICE_HELPER="$<TARGET_FILE:device_helper>")
# The real collector keeps its marker as the helper does.
if(TARGET emblocamento)
  add_dependencies(test_device emblocamento)
  target_compile_definitions(test_device PRIVATE COLLECTOR_PROGRAM="$<TARGET_FILE:emblocamento>"
    COLLECTOR_FOLDER="$<TARGET_FILE_DIR:emblocamento>")
endif()
