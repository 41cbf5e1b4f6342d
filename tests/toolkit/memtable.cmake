gin_add_test(test_memtable SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_memtable.cpp LIBS toolkit_data Qt6::Test)
