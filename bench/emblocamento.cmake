add_executable(gen_emblocados ${CMAKE_CURRENT_LIST_DIR}/gen_emblocados.cpp)
target_link_libraries(gen_emblocados PRIVATE toolkit_xml Qt6::Core)
