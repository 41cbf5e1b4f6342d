gin_add_test(test_grid GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_grid.cpp
  LIBS toolkit_datagrid Qt6::Test)
