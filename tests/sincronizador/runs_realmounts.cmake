if(NOT _runs_support)
  set(_runs_support ${CMAKE_CURRENT_LIST_DIR}/runsfixture.h ${CMAKE_CURRENT_LIST_DIR}/runsfixture.cpp)
endif()
# The runs with the handheld on real FUSE mounts (FAT through fusefat, the same
# through bindfs ignoring chmod, exFAT through exfat-fuse, sshfs over the
# system's SFTP server), each made and taken down by the test below a place
# of its own in the build tree. One CTest test per mount, so that they run
# side by side; each skips where the machine has no FUSE.
add_executable(test_sincronizador_runs_realmounts ${CMAKE_CURRENT_LIST_DIR}/test_runs_realmounts.cpp ${_runs_support}
  ${CMAKE_SOURCE_DIR}/tests/support/gui_main.cpp)
target_link_libraries(test_sincronizador_runs_realmounts PRIVATE sincronizador_lib toolkit_core testsupport_faults
  testsupport Qt6::Test GTest::gtest GTest::gmock)
target_include_directories(test_sincronizador_runs_realmounts PRIVATE ${CMAKE_SOURCE_DIR}/tests/support
  ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(test_sincronizador_runs_realmounts PROPERTIES AUTOUIC OFF)
# A collector keeping its running marker: the link tests' helper.
add_dependencies(test_sincronizador_runs_realmounts device_helper)
target_compile_definitions(test_sincronizador_runs_realmounts PRIVATE
  FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures" GIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  REALMOUNTS_DIR="${CMAKE_CURRENT_BINARY_DIR}/realmounts" DEVICE_HELPER="$<TARGET_FILE:device_helper>")
foreach(mount FatFusefat FatBindfsChmodIgnored ExfatFuse Sshfs)
  add_test(NAME test_sincronizador_runs_realmounts_${mount}
    COMMAND test_sincronizador_runs_realmounts --gtest_filter=Mounts/RealMountTest.*/${mount})
  set_tests_properties(test_sincronizador_runs_realmounts_${mount} PROPERTIES TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=0;LC_ALL=pt_BR.UTF-8")
endforeach()
