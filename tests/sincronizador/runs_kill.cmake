if(NOT _runs_support)
  set(_runs_support ${CMAKE_CURRENT_LIST_DIR}/runsfixture.h ${CMAKE_CURRENT_LIST_DIR}/runsfixture.cpp)
endif()
# The runs killed at each of their file steps, each row in child processes of
# the test binary. One CTest test per workflow, so that they run side by side.
add_executable(test_sincronizador_runs_kill ${CMAKE_CURRENT_LIST_DIR}/test_runs_kill.cpp ${_runs_support}
  ${CMAKE_SOURCE_DIR}/tests/support/gui_main.cpp)
target_link_libraries(test_sincronizador_runs_kill PRIVATE sincronizador_lib toolkit_core testsupport_faults testsupport
  Qt6::Test GTest::gtest GTest::gmock)
target_include_directories(test_sincronizador_runs_kill PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(test_sincronizador_runs_kill PROPERTIES AUTOUIC OFF)
target_compile_definitions(test_sincronizador_runs_kill PRIVATE FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
  GIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
foreach(button btnExportarFardos btnImportarFardos btnExportaEmblocamento btnImportaEmblocamento)
  foreach(start Clean BothFiles BackupAlone TestCopyAlone)
    add_test(NAME test_sincronizador_runs_kill_${button}_${start}
      COMMAND test_sincronizador_runs_kill --gtest_filter=EveryFileStep/KillTable.*/${button}_${start})
    set_tests_properties(test_sincronizador_runs_kill_${button}_${start} PROPERTIES TIMEOUT 900
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0;LC_ALL=pt_BR.UTF-8")
  endforeach()
endforeach()
# People and the collector at work while a run is cut off.
add_test(NAME test_sincronizador_runs_kill_byhand
  COMMAND test_sincronizador_runs_kill --gtest_filter=Imports/ByHand.*:Imports/TwinKeys.*:Exports/TwinKeys.*)
set_tests_properties(test_sincronizador_runs_kill_byhand PROPERTIES TIMEOUT 900
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0;LC_ALL=pt_BR.UTF-8")
# Several handhelds mounted in turn at one folder, imports cut off among them.
add_test(NAME test_sincronizador_runs_kill_handhelds
  COMMAND test_sincronizador_runs_kill --gtest_filter=Imports/SeveralHandhelds.*)
set_tests_properties(test_sincronizador_runs_kill_handhelds PROPERTIES TIMEOUT 900
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0;LC_ALL=pt_BR.UTF-8")
