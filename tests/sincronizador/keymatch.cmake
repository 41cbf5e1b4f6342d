# The shipping key as the runs match it, against a handheld mounted as a
# folder (a Brazilian desktop, as the runs' own tests).
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_keymatch.cpp)
  gin_add_test(test_sincronizador_keymatch GUI
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keymatch.cpp ${CMAKE_CURRENT_LIST_DIR}/runsfixture.h
            ${CMAKE_CURRENT_LIST_DIR}/runsfixture.cpp
    LIBS sincronizador_lib testsupport_faults Qt6::Test)
  target_include_directories(test_sincronizador_keymatch PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(test_sincronizador_keymatch PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0;LC_ALL=pt_BR.UTF-8")
endif()
