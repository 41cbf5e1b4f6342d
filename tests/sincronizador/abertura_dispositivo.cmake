# The runs' opening against a real handheld folder, real collector processes
# and a link that fails or stalls any one call.
gin_add_test(test_sincronizador_abertura_dispositivo GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_abertura_dispositivo.cpp
  LIBS sincronizador_testsupport sincronizador_lib toolkit_device Qt6::Test)
set_tests_properties(test_sincronizador_abertura_dispositivo PROPERTIES TIMEOUT 300)
set_property(TEST test_sincronizador_abertura_dispositivo APPEND PROPERTY ENVIRONMENT "LC_ALL=pt_BR.UTF-8")
# A second process keeping a collector's running marker: the link tests' helper,
# and each collector itself, installed on the handheld under its handheld name.
add_dependencies(test_sincronizador_abertura_dispositivo device_helper)
target_compile_definitions(test_sincronizador_abertura_dispositivo PRIVATE
  DEVICE_HELPER="$<TARGET_FILE:device_helper>")
foreach(collector emblocamento embarque)
  if(TARGET ${collector})
    string(TOUPPER ${collector} upper)
    add_dependencies(test_sincronizador_abertura_dispositivo ${collector})
    target_compile_definitions(test_sincronizador_abertura_dispositivo PRIVATE
      ${upper}_FOLDER="$<TARGET_FILE_DIR:${collector}>")
  endif()
endforeach()
