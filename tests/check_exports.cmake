# Checks the module's dynamic symbol table: every name constant, both marks and the entry
# points are exported, and nothing else is.
#   cmake -DLIBRARY=<libsysvars.so> -DNAMES=<name_constants.def> -P check_exports.cmake
# Windows DLLs: the export table, as objdump prints it, demangled.
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
  endif()
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table(.*)" table "${dump}")
  # The table ends at the first empty line; what follows (base relocations) is no export.
  string(FIND "${table}" "\n\n" tableEnd)
  if(NOT tableEnd EQUAL -1)
    string(SUBSTRING "${table}" 0 ${tableEnd} table)
  endif()
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
  set(mangled "")
  foreach(e IN LISTS entries)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${e}")
    string(APPEND mangled "${name}\n")
  endforeach()
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/exports-mangled.txt" "${mangled}")
  execute_process(COMMAND ${CXXFILT} INPUT_FILE "${CMAKE_CURRENT_BINARY_DIR}/exports-mangled.txt"
                  OUTPUT_VARIABLE demangled RESULT_VARIABLE rc)
  string(REGEX REPLACE "([^\n]+)" "0 T \\1" listing "${demangled}")
else()
  execute_process(COMMAND nm -D -C --defined-only ${LIBRARY}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
endif()

set(allowed_exact
  "k_QStartSysvarMark" "k_QEndSysvarMark"
  "InitializeSystemVariables()" "UninitSystemVariables()"
  "RkSysvarInfo::desc()" "RkSysvarInfo::isA() const"
  "typeinfo for RkSysvarInfo" "typeinfo name for RkSysvarInfo" "vtable for RkSysvarInfo"
  "gOrkaRegistrySysvarPoll"
  # symbols the linker itself defines
  "_edata" "_end" "__bss_start" "_init" "_fini")
set(allowed_prefixes "k_RK_")
# Further exports, one demangled name per line, in exports*.allowed beside this script.
file(GLOB allowed_files "${CMAKE_CURRENT_LIST_DIR}/exports*.allowed")
foreach(f IN LISTS allowed_files)
  file(STRINGS "${f}" extra REGEX "^[^#]")
  list(APPEND allowed_exact ${extra})
endforeach()

string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
set(unexpected "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  list(APPEND exported "${name}")
  set(ok FALSE)
  if(name MATCHES "^k_RK_")
    set(ok TRUE)
  else()
    list(FIND allowed_exact "${name}" i)
    if(NOT i EQUAL -1)
      set(ok TRUE)
    endif()
  endif()
  if(NOT ok)
    list(APPEND unexpected "${name}")
  endif()
endforeach()

file(STRINGS "${NAMES}" defs REGEX "^SYSVAR_NAME\\(")
set(missing "")
set(count 0)
foreach(def IN LISTS defs)
  string(REGEX REPLACE "^SYSVAR_NAME\\(([A-Za-z0-9_]+),.*" "k_RK_\\1" symbol "${def}")
  math(EXPR count "${count} + 1")
  list(FIND exported "${symbol}" i)
  if(i EQUAL -1)
    list(APPEND missing "${symbol}")
  endif()
endforeach()
foreach(required "k_QStartSysvarMark" "k_QEndSysvarMark" "InitializeSystemVariables()"
                 "UninitSystemVariables()")
  list(FIND exported "${required}" i)
  if(i EQUAL -1)
    list(APPEND missing "${required}")
  endif()
endforeach()

if(NOT count EQUAL 1126)
  message(FATAL_ERROR "expected 1126 name constants in ${NAMES}, found ${count}")
endif()
if(missing)
  message(FATAL_ERROR "not exported: ${missing}")
endif()
if(unexpected)
  message(FATAL_ERROR "exported but not part of the interface: ${unexpected}")
endif()
message(STATUS "exports ok: ${count} name constants, both marks, the entry points")
