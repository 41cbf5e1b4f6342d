gin_add_test(test_memtable_additions SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_memtable_additions.cpp LIBS toolkit_data)
