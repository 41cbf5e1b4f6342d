gin_add_test(test_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_text.cpp LIBS toolkit_text)
