# The exports and imports against a real handheld file system mounted as a
# folder. The desktop's dates are in the regional short date form, so these
# run under a Brazilian locale.
set(_runs_support ${CMAKE_CURRENT_LIST_DIR}/runsfixture.h ${CMAKE_CURRENT_LIST_DIR}/runsfixture.cpp)
foreach(unit runs runs_faults runs_stall)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_${unit}.cpp)
    gin_add_test(test_sincronizador_${unit} GUI
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_${unit}.cpp ${_runs_support}
      LIBS sincronizador_lib testsupport_faults Qt6::Test)
    target_include_directories(test_sincronizador_${unit} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
    if(unit STREQUAL "runs_faults")
      target_link_libraries(test_sincronizador_${unit} PRIVATE testsupport_mountcalls)
    endif()
    set_tests_properties(test_sincronizador_${unit} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0;LC_ALL=pt_BR.UTF-8")
  endif()
endforeach()
