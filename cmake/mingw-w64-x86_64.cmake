# Cross build for 64-bit Windows with Debian's mingw-w64; programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the programs through a small launcher in the build tree: it finds mingw's
# runtime DLLs through WINEPATH and keeps a Wine prefix of its own beside the build.
set(SYSVARS_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine loader for 64-bit programs")
set(_sysvars_launcher "${CMAKE_BINARY_DIR}/wine-run")
if(NOT EXISTS "${_sysvars_launcher}")
  file(WRITE "${_sysvars_launcher}" "#!/bin/sh
export WINEDEBUG=-all
export WINEPATH='/usr/lib/gcc/x86_64-w64-mingw32/12-posix;/usr/x86_64-w64-mingw32/lib'
export WINEPREFIX=\"\${SYSVARS_WINEPREFIX:-${CMAKE_BINARY_DIR}/wineprefix}\"
exec ${SYSVARS_WINE} \"\$@\"
")
  file(CHMOD "${_sysvars_launcher}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${_sysvars_launcher}")
