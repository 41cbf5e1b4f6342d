add_executable(gen_emblocados ${CMAKE_CURRENT_LIST_DIR}/gen_emblocados.cpp)
target_link_libraries(gen_emblocados PRIVATE toolkit_xml Qt6::Core)

add_executable(bench_emblocamento ${CMAKE_CURRENT_LIST_DIR}/bench_emblocamento.cpp ${CMAKE_CURRENT_LIST_DIR}/benchutil.h
  ${CMAKE_CURRENT_LIST_DIR}/benchmain.h)
target_link_libraries(bench_emblocamento PRIVATE emblocamento_lib pugixml::pugixml)
set_target_properties(bench_emblocamento PROPERTIES AUTOUIC OFF)
target_compile_definitions(bench_emblocamento PRIVATE GEN_EMBLOCADOS="$<TARGET_FILE:gen_emblocados>")
add_dependencies(bench_emblocamento gen_emblocados)

# The back-office database of the barcode-lookup build, made from an exchange file.
add_executable(gen_retaguarda ${CMAKE_CURRENT_LIST_DIR}/gen_retaguarda.cpp)
target_link_libraries(gen_retaguarda PRIVATE toolkit_xml Qt6::Core Qt6::Sql)

# The same benchmark built on the barcode-lookup build: the canonical one runs
# it as a child to time a free-reading scan's lookup.
add_executable(bench_emblocamento_codigobarras ${CMAKE_CURRENT_LIST_DIR}/bench_emblocamento.cpp
  ${CMAKE_CURRENT_LIST_DIR}/benchutil.h ${CMAKE_CURRENT_LIST_DIR}/benchmain.h)
target_link_libraries(bench_emblocamento_codigobarras PRIVATE emblocamento_codigobarras_lib pugixml::pugixml)
set_target_properties(bench_emblocamento_codigobarras PROPERTIES AUTOUIC OFF)
target_compile_definitions(bench_emblocamento PRIVATE
  BENCH_CODIGOBARRAS="$<TARGET_FILE:bench_emblocamento_codigobarras>" GEN_RETAGUARDA="$<TARGET_FILE:gen_retaguarda>")
add_dependencies(bench_emblocamento bench_emblocamento_codigobarras gen_retaguarda)
