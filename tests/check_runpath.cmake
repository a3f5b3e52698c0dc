# Checks that no built program or library searches the current directory for the
# libraries it loads: an empty entry in its RUNPATH or RPATH means ".", a search of
# whatever folder the user runs it from (and failed opens on every start).
#   cmake -DOBJDUMP=<objdump> -DFILES="<file>;<file>..." -P check_runpath.cmake
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${file}")
  endif()
  string(REGEX MATCHALL "(RUNPATH|RPATH) +[^\n]*" paths "${dump}")
  foreach(line IN LISTS paths)
    string(REGEX REPLACE "^(RUNPATH|RPATH) +" "" path "${line}")
    string(STRIP "${path}" path)
    if(path MATCHES "^:|::|:$")
      message(SEND_ERROR "${file}: an empty entry in its search path '${path}' searches the current directory")
    endif()
  endforeach()
endforeach()
