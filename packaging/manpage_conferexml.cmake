# Writes the manual page of conferexml (the program with windows) from its
# own --help and --version texts, which it answers without a display.
#   cmake -DPROGRAM=<conferexml> -DHELP2MAN=<help2man> -DOUTPUT=<page.1> -P manpage_conferexml.cmake
foreach(var PROGRAM HELP2MAN OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manpage_conferexml.cmake: ${var} is not set")
  endif()
endforeach()

# Run through PATH, so the usage line names the program and not the build folder.
get_filename_component(program_dir "${PROGRAM}" DIRECTORY)
get_filename_component(program_name "${PROGRAM}" NAME)
set(ENV{PATH} "${program_dir}:$ENV{PATH}")
# The page must not depend on a display being there.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
unset(ENV{QT_QPA_PLATFORM})

get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
set(include_file "${out_dir}/conferexml.h2m")
file(WRITE "${include_file}"
  "[VEJA TAMBÉM]\n"
  "\\fBconferexml\\-cli\\fR(1): os mesmos trabalhos sem janelas, para scripts e pastas muito grandes.\n")

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --locale=pt_BR.UTF-8
          "--name=confere XMLs de NF-e e NFC-e com a planilha de notas emitidas"
          --include=${include_file} --output=${OUTPUT}.tmp ${program_name}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "manpage_conferexml.cmake: help2man failed (${rc}): ${err}")
endif()
file(READ "${OUTPUT}.tmp" page)
if(NOT page MATCHES "\n\\.SH NOME\n")
  message(FATAL_ERROR "manpage_conferexml.cmake: help2man did not write Portuguese headings; "
                      "the pt_BR.UTF-8 locale is missing (run scripts/install-deps)")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
