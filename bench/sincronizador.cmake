if(TARGET sincronizador_lib)
  add_executable(bench_sincronizador ${CMAKE_CURRENT_LIST_DIR}/bench_sincronizador.cpp ${CMAKE_CURRENT_LIST_DIR}/benchutil.h)
  target_link_libraries(bench_sincronizador PRIVATE sincronizador_lib)
  set_target_properties(bench_sincronizador PROPERTIES AUTOUIC OFF)
  target_compile_definitions(bench_sincronizador PRIVATE
    GEN_EMBARCADOS="$<TARGET_FILE:gen_embarcados>" GEN_EMBLOCADOS="$<TARGET_FILE:gen_emblocados>")
  add_dependencies(bench_sincronizador gen_embarcados gen_emblocados)
endif()

# The four runs of the window, export and import of each family, on a handheld
# mounted as a folder.
if(TARGET sincronizador_lib AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/bench_runs.cpp)
  add_executable(bench_sincronizador_runs ${CMAKE_CURRENT_LIST_DIR}/bench_runs.cpp ${CMAKE_CURRENT_LIST_DIR}/benchutil.h)
  target_link_libraries(bench_sincronizador_runs PRIVATE sincronizador_lib)
  set_target_properties(bench_sincronizador_runs PROPERTIES AUTOUIC OFF)
  target_compile_definitions(bench_sincronizador_runs PRIVATE
    GEN_EMBARCADOS="$<TARGET_FILE:gen_embarcados>" GEN_EMBLOCADOS="$<TARGET_FILE:gen_emblocados>")
  add_dependencies(bench_sincronizador_runs gen_embarcados gen_emblocados)
endif()
