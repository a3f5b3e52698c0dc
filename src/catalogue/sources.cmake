target_sources(sysvars_objects PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Catalogue.cpp)
