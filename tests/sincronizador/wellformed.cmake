# The exchange files' well-formedness, before the parser sees them.
gin_add_test(test_wellformed SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wellformed.cpp LIBS sincronizador_lib)
