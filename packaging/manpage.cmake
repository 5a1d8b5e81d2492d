# Writes the manual page of conferexml-cli from the program's own --help and
# --version texts, so the page never drifts from the program.
#   cmake -DCLI=<conferexml-cli> -DHELP2MAN=<help2man> -DOUTPUT=<page.1> -P manpage.cmake
foreach(var CLI HELP2MAN OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manpage.cmake: ${var} is not set")
  endif()
endforeach()

# Run through PATH, so the usage lines name the program and not the build folder.
get_filename_component(cli_dir "${CLI}" DIRECTORY)
get_filename_component(cli_name "${CLI}" NAME)
set(ENV{PATH} "${cli_dir}:$ENV{PATH}")

function(run_help out_var)
  execute_process(COMMAND ${cli_name} ${ARGN} --help
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "manpage.cmake: '${CLI} ${ARGN} --help' failed (${rc}): ${err}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Text to roff lines kept as they are: backslashes and leading control
# characters escaped, minus signs made literal so options can be searched.
function(to_roff out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The subcommands are the entries of the main help indented by exactly two
# spaces that are not options; each one's help becomes a subsection.
run_help(main_help)
string(REGEX MATCHALL "\n  [a-z][a-z0-9_-]*( |\n)" entries "${main_help}")
set(commands)
foreach(entry IN LISTS entries)
  string(STRIP "${entry}" name)
  list(APPEND commands ${name})
endforeach()
list(REMOVE_DUPLICATES commands)
if(NOT commands)
  message(FATAL_ERROR "manpage.cmake: no subcommand found in:\n${main_help}")
endif()

set(include_text "[COMANDOS]\n")
foreach(command IN LISTS commands)
  run_help(command_help ${command})
  # The first line describes the command and is filled as a paragraph; the
  # columns of usage and options below it keep their layout.
  string(FIND "${command_help}" "\n" first_break)
  string(SUBSTRING "${command_help}" 0 ${first_break} summary)
  math(EXPR rest_begin "${first_break} + 1")
  string(SUBSTRING "${command_help}" ${rest_begin} -1 details)
  string(STRIP "${details}" details)
  to_roff(summary_roff "${summary}")
  to_roff(details_roff "${details}")
  string(APPEND include_text ".SS ${command}\n${summary_roff}\n.PP\n.nf\n${details_roff}\n.fi\n")
endforeach()
string(APPEND include_text
  "[VEJA TAMBÉM]\n"
  "O programa com janelas, \\fBconferexml\\fR, faz os mesmos trabalhos pelo seletor de comandos.\n")
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
set(include_file "${out_dir}/conferexml-cli.h2m")
file(WRITE "${include_file}" "${include_text}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --locale=pt_BR.UTF-8
          "--name=confere XMLs de NF-e e NFC-e sem janelas"
          --include=${include_file} --output=${OUTPUT}.tmp ${cli_name}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "manpage.cmake: help2man failed (${rc}): ${err}")
endif()
# Without the Brazilian locale help2man keeps English headings and mangles
# accented letters; stop rather than install such a page.
file(READ "${OUTPUT}.tmp" page)
if(NOT page MATCHES "\n\\.SH NOME\n")
  message(FATAL_ERROR "manpage.cmake: help2man did not write Portuguese headings; "
                      "the pt_BR.UTF-8 locale is missing (run scripts/install-deps)")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
