target_sources(sysvars_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../binding/SessionBinding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionDescriptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionPlatform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionVarPoll.cpp)
