gin_add_test(test_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_xml.cpp LIBS toolkit_xml testsupport_faults)
