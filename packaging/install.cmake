# Installing and packaging: the two programs, the desktop entry, the icons,
# the AppStream metadata, the manual pages and the documents Debian asks for,
# through GNUInstallDirs; CPack turns the same install into a Debian package.
# The version is the project's; the changelog and the metadata name it too,
# and the install test checks that they agree.
include(GNUInstallDirs)

target_compile_definitions(conferexml-cli PRIVATE CONFEREXML_VERSION="${PROJECT_VERSION}")
if(CONFEREXML_WITH_UI)
  target_compile_definitions(conferexml_launcher PRIVATE CONFEREXML_VERSION="${PROJECT_VERSION}")
endif()

install(TARGETS conferexml-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian's documents: the licence in the machine-readable format and the
# changelog, compressed as policy wants (-n: no name or time in the header, so
# every build gives the same bytes).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(conferexml_doc_dir ${CMAKE_BINARY_DIR}/packaging/doc)
add_custom_command(
  OUTPUT ${conferexml_doc_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${conferexml_doc_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/changelog ${conferexml_doc_dir}/changelog
  COMMAND ${GZIP_PROGRAM} -9nf ${conferexml_doc_dir}/changelog
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
  COMMENT "changelog.gz"
  VERBATIM)
add_custom_target(conferexml_changelog ALL DEPENDS ${conferexml_doc_dir}/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${conferexml_doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual pages come from the programs' own --help and --version texts, so
# the programs run at build time: a sanitizer build (for tests only) and a
# cross build (whose programs do not run here) install no page.
if(NOT CONFEREXML_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  find_program(HELP2MAN_PROGRAM help2man REQUIRED)
  set(conferexml_man_dir ${CMAKE_BINARY_DIR}/packaging/man)
  # conferexml_manpage(page program script var): page.1.gz from `script`, which
  # gets the program as -D<var>=.
  function(conferexml_manpage page program script var)
    set(plain ${CMAKE_BINARY_DIR}/packaging/${page}.1)
    set(packed ${conferexml_man_dir}/${page}.1.gz)
    add_custom_command(
      OUTPUT ${packed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging ${conferexml_man_dir}
      COMMAND ${CMAKE_COMMAND} -D${var}=$<TARGET_FILE:${program}> -DHELP2MAN=${HELP2MAN_PROGRAM}
              -DOUTPUT=${plain} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${script}
      COMMAND ${CMAKE_COMMAND} -E copy ${plain} ${conferexml_man_dir}/${page}.1
      COMMAND ${GZIP_PROGRAM} -9nf ${conferexml_man_dir}/${page}.1
      DEPENDS ${program} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${script}
      COMMENT "Manual page of ${page} (help2man)"
      VERBATIM)
    add_custom_target(${page}_manpage ALL DEPENDS ${packed})
    install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endfunction()
  conferexml_manpage(conferexml-cli conferexml-cli manpage.cmake CLI)
  if(CONFEREXML_WITH_UI)
    conferexml_manpage(conferexml conferexml manpage_conferexml.cmake PROGRAM)
  endif()
endif()

if(CONFEREXML_WITH_UI)
  install(TARGETS conferexml RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/conferexml.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/br.conferexml.conferexml.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  include(${CMAKE_CURRENT_LIST_DIR}/icons.cmake)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/conferexml.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size IN LISTS conferexml_icon_sizes)
    install(FILES ${conferexml_icon_dir}/conferexml-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME conferexml.png)
  endforeach()
endif()

# An install into a scratch prefix, checked as a user's system would see it.
if(BUILD_TESTING AND CONFEREXML_WITH_UI AND NOT CONFEREXML_SANITIZE)
  foreach(tool desktop-file-validate appstreamcli Xvfb xprop objdump)
    string(MAKE_C_IDENTIFIER "${tool}" tool_var)
    find_program(${tool_var}_PROGRAM ${tool} REQUIRED)
  endforeach()
  add_test(NAME install_layout
           COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/check_install.sh
                   ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(install_layout PROPERTIES TIMEOUT 300)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/cpack.cmake)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
endif()
