# Writes the manual page sysvars(1) from the program's own help, so the two never differ,
# and its list of variables from the meanings table the module holds.
#   cmake -DTOOL=<sysvars> -DVARIABLES=<sysvars_man_variables> -DOUT=<sysvars.1> -P ManPage.cmake
function(help_of out)
  execute_process(COMMAND ${TOOL} help ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} help ${ARGN} failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# troff: a backslash is \e, and a line may not begin with a control character.
function(troff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The names listed under "Subcommands:" in a help text.
function(commands_of out text)
  set(names "")
  string(REGEX MATCH "Subcommands:\n(  [^\n]*\n)+" block "${text}")
  string(REGEX MATCHALL "\n  [a-z-]+" lines "${block}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" name)
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

help_of(main)
# The notes at the end of the program's help become sections of their own.
string(FIND "${main}" "Exit status" notes_at)
string(FIND "${main}" "Values:" values_at)
if(notes_at LESS 0 OR values_at LESS notes_at)
  message(FATAL_ERROR "the program's help has no exit status table before its notes")
endif()
string(SUBSTRING "${main}" 0 ${notes_at} description)
math(EXPR exit_length "${values_at} - ${notes_at}")
string(SUBSTRING "${main}" ${notes_at} ${exit_length} exit_status)
string(SUBSTRING "${main}" ${values_at} -1 notes)
foreach(part description exit_status notes)
  troff(${part} "${${part}}")
endforeach()

string(CONCAT page ".TH SYSVARS 1 \"\" \"sysvars 1.0.0\" \"User Commands\"\n"
         ".SH NAME\nsysvars \\- read and change the system variables of a CAD profile\n"
         ".SH SYNOPSIS\n.B sysvars\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]\n"
         ".br\n.B sysvars help\n[\\fICOMMAND\\fR]\n"
         ".SH DESCRIPTION\n.nf\n${description}.fi\n.SH COMMANDS\n")
commands_of(commands "${main}")
foreach(command IN LISTS commands)
  if(command STREQUAL "help")
    continue()
  endif()
  help_of(text ${command})
  commands_of(actions "${text}")
  troff(text "${text}")
  string(APPEND page ".SS ${command}\n.nf\n${text}.fi\n")
  foreach(action IN LISTS actions)
    help_of(text ${command} ${action})
    troff(text "${text}")
    string(APPEND page ".SS ${command} ${action}\n.nf\n${text}.fi\n")
  endforeach()
endforeach()
string(APPEND page ".SH EXIT STATUS\n.nf\n${exit_status}.fi\n"
       ".SH NOTES\n.nf\n${notes}.fi\n")
string(CONCAT environment
       ".SH ENVIRONMENT\n"
       ".TP\n.B SYSVARS_HIVE\nThe hive file to use when \\fB--hive\\fR names none; as with\n"
       "\\fB--hive\\fR, a file that is no SQLite database is refused and left as it is.\n"
       ".TP\n.B SYSVARS_PROFILE\nThe profile to use when \\fB--profile\\fR names none, by name\n"
       "or key (default: Software\\eOrka\\eProfiles\\eDefault).\n"
       ".TP\n.B SYSVARS_POLICY_DIR\nThe policy folder to read instead of /etc/orka/policy.d.\n"
       ".TP\n.B XDG_CONFIG_HOME\nWhere the per-user hive lives (default: ~/.config).\n"
       ".SH FILES\n"
       ".TP\n.I $XDG_CONFIG_HOME/orka/registry.sqlite3\n"
       "The per-user hive: every profile's values and their change history.\n"
       ".TP\n.I /etc/orka/policy.d/*.reg\n"
       "Administrator policy, read in name order: defaults under a profile's Config key,\n"
       "locks under Config\\eLocked.\n")
string(APPEND page "${environment}")
execute_process(COMMAND ${VARIABLES} OUTPUT_VARIABLE variables RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${VARIABLES} failed (${rc})")
endif()
string(APPEND page "${variables}")
file(WRITE ${OUT} "${page}")
