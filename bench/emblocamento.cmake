add_executable(gen_emblocados ${CMAKE_CURRENT_LIST_DIR}/gen_emblocados.cpp)
target_link_libraries(gen_emblocados PRIVATE toolkit_xml Qt6::Core)

add_executable(bench_emblocamento ${CMAKE_CURRENT_LIST_DIR}/bench_emblocamento.cpp ${CMAKE_CURRENT_LIST_DIR}/benchutil.h ${CMAKE_CURRENT_LIST_DIR}/benchmain.h)
target_link_libraries(bench_emblocamento PRIVATE emblocamento_lib)
set_target_properties(bench_emblocamento PROPERTIES AUTOUIC OFF)
target_compile_definitions(bench_emblocamento PRIVATE GEN_EMBLOCADOS="$<TARGET_FILE:gen_emblocados>")
add_dependencies(bench_emblocamento gen_emblocados)
target_link_libraries(bench_emblocamento PRIVATE pugixml::pugixml)
