# The desktop module's exchange tables. The main run pins the C locale; the
# second reads the regional forms of a Brazilian desktop from the system locale.
gin_add_test(test_tables SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tables.cpp LIBS sincronizador_lib)
set_property(TEST test_tables APPEND PROPERTY ENVIRONMENT "LC_ALL=C")
add_test(NAME test_tables_pt_BR COMMAND test_tables --gtest_filter=SystemLocale.*)
set_tests_properties(test_tables_pt_BR PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=pt_BR.UTF-8")
