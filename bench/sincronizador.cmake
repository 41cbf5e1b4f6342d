if(TARGET sincronizador_lib)
  add_executable(bench_sincronizador ${CMAKE_CURRENT_LIST_DIR}/bench_sincronizador.cpp ${CMAKE_CURRENT_LIST_DIR}/benchutil.h)
  target_link_libraries(bench_sincronizador PRIVATE sincronizador_lib)
  set_target_properties(bench_sincronizador PROPERTIES AUTOUIC OFF)
  target_compile_definitions(bench_sincronizador PRIVATE
    GEN_EMBARCADOS="$<TARGET_FILE:gen_embarcados>" GEN_EMBLOCADOS="$<TARGET_FILE:gen_emblocados>")
  add_dependencies(bench_sincronizador gen_embarcados gen_emblocados)
endif()
