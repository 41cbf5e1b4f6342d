gin_add_test(test_toolkit_ui GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ui.cpp
  LIBS toolkit_ui Qt6::Test)
target_compile_definitions(test_toolkit_ui PRIVATE
  TOOLKIT_PO_FILE="${CMAKE_SOURCE_DIR}/toolkit/ui/lclstrconsts.pb.po")
