gin_add_test(test_toolkit_busybar GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_busybar.cpp
  LIBS toolkit_ui Qt6::Test)
