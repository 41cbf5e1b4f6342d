add_executable(gen_embarcados ${CMAKE_CURRENT_LIST_DIR}/gen_embarcados.cpp)
target_link_libraries(gen_embarcados PRIVATE toolkit_xml Qt6::Core)

if(TARGET embarque_lib)
  add_executable(bench_embarque ${CMAKE_CURRENT_LIST_DIR}/bench_embarque.cpp ${CMAKE_CURRENT_LIST_DIR}/benchutil.h ${CMAKE_CURRENT_LIST_DIR}/benchmain.h)
  target_link_libraries(bench_embarque PRIVATE embarque_lib pugixml::pugixml)
  target_compile_definitions(bench_embarque PRIVATE GEN_EMBARCADOS="$<TARGET_FILE:gen_embarcados>")
  add_dependencies(bench_embarque gen_embarcados)
endif()
