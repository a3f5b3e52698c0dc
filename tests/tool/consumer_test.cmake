# Installs the build into a fresh prefix and builds a tiny host against it twice, once
# through find_package(Sysvars) and once through pkg-config; each must run and read a
# variable from a fresh hive.
#   cmake -DBUILD_DIR= -DWORK= -DSOURCE= -DGENERATOR= -DCXX= -DCXX_FLAGS= -DLINK_FLAGS=
#         -DBUILD_TYPE= -P consumer_test.cmake
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

run("configure the consumer" ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run("build the consumer" ${CMAKE_COMMAND} --build ${WORK}/build)
run("run the consumer" ${WORK}/build/tiny_host ${WORK}/cmake-hive.sqlite3)
if(NOT last_output STREQUAL "GRIPSIZE 5 OSMODE 4134\nOSMODE snapping, bit 1 endpoint\n")
  message(FATAL_ERROR "the consumer printed: ${last_output}")
endif()

file(GLOB pc_file ${prefix}/*/pkgconfig/sysvars.pc ${prefix}/*/*/pkgconfig/sysvars.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no sysvars.pc installed")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs
    sysvars)
string(STRIP "${last_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINK_FLAGS}")
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
run("build with pkg-config" ${CXX} -std=c++17 ${cxx_flags} ${SOURCE}/main.cpp ${pc_flags}
    -Wl,-rpath,${lib_dir} -o ${WORK}/tiny_host_pc)
run("run the pkg-config consumer" ${WORK}/tiny_host_pc ${WORK}/pc-hive.sqlite3)
if(NOT last_output STREQUAL "GRIPSIZE 5 OSMODE 4134\nOSMODE snapping, bit 1 endpoint\n")
  message(FATAL_ERROR "the pkg-config consumer printed: ${last_output}")
endif()

# The installed program runs from the prefix, finding its libraries there.
run("run the installed sysvars" ${prefix}/bin/sysvars --hive ${WORK}/cmake-hive.sqlite3 get OSMODE)
if(NOT last_output STREQUAL "4134\n")
  message(FATAL_ERROR "the installed sysvars printed: ${last_output}")
endif()
# Completion and manual page beside the program.
foreach(file share/bash-completion/completions/sysvars share/man/man1/sysvars.1)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} was not installed")
  endif()
endforeach()
file(READ ${prefix}/share/man/man1/sysvars.1 page)
if(NOT page MATCHES "^\\.TH SYSVARS 1" OR NOT page MATCHES "\\.SS profile delete")
  message(FATAL_ERROR "the manual page is not the help text:\n${page}")
endif()
# Its variables come from the meanings table, every one of them.
if(NOT page MATCHES "\\.SH VARIABLES\n" OR NOT page MATCHES "\\.B OSMODE\nRunning object snap"
   OR NOT page MATCHES "\\.B _XREFDLGPROFILE\n")
  message(FATAL_ERROR "the manual page lists no variables from the meanings table")
endif()
# (Lines, not semicolons: a semicolon would split the argument into a CMake list.)
run("bash completion" bash -c "source ${prefix}/share/bash-completion/completions/sysvars
COMP_WORDS=(sysvars get GRIPS)
COMP_CWORD=2
PATH=${prefix}/bin:$PATH _sysvars
echo \"\${COMPREPLY[*]}\"")
if(NOT last_output STREQUAL "GRIPS GRIPSIZE\n")
  message(FATAL_ERROR "completion offered: ${last_output}")
endif()
# A value's words, one more after a bit set's comma.
run("bash completion of words" bash -c "source ${prefix}/share/bash-completion/completions/sysvars
COMP_WORDS=(sysvars --hive ${WORK}/cmake-hive.sqlite3 set OSMODE endpoint,mid)
COMP_CWORD=5
PATH=${prefix}/bin:$PATH _sysvars
echo \"\${COMPREPLY[*]}\"")
if(NOT last_output STREQUAL "endpoint,midpoint\n")
  message(FATAL_ERROR "completion of words offered: ${last_output}")
endif()
file(REMOVE_RECURSE ${WORK})
