# The desktop module's tests drive its real window over an in-memory handheld.
add_library(sincronizador_testsupport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fakehandheld.h ${CMAKE_CURRENT_LIST_DIR}/fakehandheld.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sincronizadorfixture.h ${CMAKE_CURRENT_LIST_DIR}/sincronizadorfixture.cpp)
target_include_directories(sincronizador_testsupport PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(sincronizador_testsupport PUBLIC sincronizador_lib testsupport Qt6::Test GTest::gtest)
set_target_properties(sincronizador_testsupport PROPERTIES AUTOUIC OFF)

foreach(unit principal abertura)
  gin_add_test(test_sincronizador_${unit} GUI
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_${unit}.cpp
    LIBS sincronizador_testsupport sincronizador_lib Qt6::Test)
endforeach()

# Two real processes of the program.
gin_add_test(test_sincronizador_instancia GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_instancia.cpp
  LIBS sincronizador_lib Qt6::Test Qt6::Network)
target_compile_definitions(test_sincronizador_instancia PRIVATE SINCRONIZADOR_EXE="$<TARGET_FILE:sincronizador>")
add_dependencies(test_sincronizador_instancia sincronizador)
