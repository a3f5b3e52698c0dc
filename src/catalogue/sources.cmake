target_sources(sysvars_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Meanings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NameIndex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/os/Module.cpp)
target_link_libraries(sysvars_objects PRIVATE ${CMAKE_DL_LIBS})
