gin_add_test(test_toolkit_settings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_settings.cpp
  LIBS toolkit_settings Qt6::Core)
