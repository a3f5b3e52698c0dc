target_sources(sysvars_objects PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../binding/RegistryBinding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Reactors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegVarPoll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/os/PolicySources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/os/HivePages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/os/HiveHistory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/os/RegistryHive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/os/RegistryWin32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/os/Screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/os/Sha256.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/os/Text.cpp)
if(NOT WIN32)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(sysvars_objects PUBLIC SQLite::SQLite3)
endif()
