if(NOT _runs_support)
  set(_runs_support ${CMAKE_CURRENT_LIST_DIR}/runsfixture.h ${CMAKE_CURRENT_LIST_DIR}/runsfixture.cpp)
endif()
# The runs over a handheld mount whose calls fail or answer late, one call at a
# time, every call of a clean run in turn. One CTest test per workflow, so that
# they run side by side.
add_executable(test_sincronizador_runs_mount ${CMAKE_CURRENT_LIST_DIR}/test_runs_mount.cpp ${_runs_support}
  ${CMAKE_SOURCE_DIR}/tests/support/gui_main.cpp)
target_link_libraries(test_sincronizador_runs_mount PRIVATE sincronizador_lib testsupport_mountcalls testsupport_faults
  testsupport Qt6::Test GTest::gtest GTest::gmock)
target_include_directories(test_sincronizador_runs_mount PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
  ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(test_sincronizador_runs_mount PROPERTIES AUTOUIC OFF)
target_compile_definitions(test_sincronizador_runs_mount PRIVATE FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
  GIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
foreach(button btnExportarFardos btnImportarFardos btnExportaEmblocamento btnImportaEmblocamento)
  add_test(NAME test_sincronizador_runs_mount_${button}
    COMMAND test_sincronizador_runs_mount --gtest_filter=EveryCall/*/${button}*)
  set_tests_properties(test_sincronizador_runs_mount_${button} PROPERTIES TIMEOUT 900
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0;LC_ALL=pt_BR.UTF-8")
endforeach()
# The same for the calls in the exchange folder and beside the settings file,
# from a clean start and from the states a run killed in a child process
# leaves; with the rows of the faults that once ended well and lost records.
foreach(button btnExportarFardos btnImportarFardos btnExportaEmblocamento btnImportaEmblocamento)
  add_test(NAME test_sincronizador_runs_mount_exchange_${button}
    COMMAND test_sincronizador_runs_mount --gtest_filter=ExchangeFolder/*/${button}_*:Imports/DecisiveLooks.*/${button}_*)
  set_tests_properties(test_sincronizador_runs_mount_exchange_${button} PROPERTIES TIMEOUT 900
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0;LC_ALL=pt_BR.UTF-8")
endforeach()
# A file that appears on the handheld while an export that found none copies
# its own; a rename of the new exchange file whose answer is lost.
add_test(NAME test_sincronizador_runs_mount_appearing
  COMMAND test_sincronizador_runs_mount --gtest_filter=Exports/AppearingFile.*:Imports/LostAnswer.*)
set_tests_properties(test_sincronizador_runs_mount_appearing PROPERTIES TIMEOUT 300
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0;LC_ALL=pt_BR.UTF-8")
