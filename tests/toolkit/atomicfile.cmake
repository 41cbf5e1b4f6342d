gin_add_test(test_atomicfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_atomicfile.cpp LIBS toolkit_core testsupport_faults)
