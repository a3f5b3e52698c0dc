# Writes the manual page sysvars(1) from the program's own help, so the two never differ,
# and its list of variables from the meanings table the module holds.
#   cmake -DTOOL=<sysvars> -DVARIABLES=<sysvars_man_variables> -DOUT=<sysvars.1> -P ManPage.cmake
function(help_of out)
  execute_process(COMMAND ${TOOL} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${ARGN} --help failed (${rc})")
  endif()
  # troff: a backslash is \e, and a line may not begin with a control character.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of(main)
string(CONCAT page ".TH SYSVARS 1 \"\" \"sysvars 1.0.0\" \"User Commands\"\n"
         ".SH NAME\nsysvars \\- read and change the system variables of a CAD profile\n"
         ".SH SYNOPSIS\n.B sysvars\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n"
         ".SH DESCRIPTION\n.nf\n${main}.fi\n.SH COMMANDS\n")
foreach(command get set reset describe range list search dump export import monitor shell diff)
  help_of(text ${command})
  string(APPEND page ".SS ${command}\n.nf\n${text}.fi\n")
endforeach()
foreach(action copy rename delete)
  help_of(text profile ${action})
  string(APPEND page ".SS profile ${action}\n.nf\n${text}.fi\n")
endforeach()
execute_process(COMMAND ${VARIABLES} OUTPUT_VARIABLE variables RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${VARIABLES} failed (${rc})")
endif()
string(APPEND page "${variables}")
file(WRITE ${OUT} "${page}")
