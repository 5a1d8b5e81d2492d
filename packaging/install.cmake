# Installing and packaging: the two programs, the desktop entry, the icon and
# the manual page, through GNUInstallDirs; CPack turns the same install into a
# Debian package. The version is the project's, and nothing else repeats it.
include(GNUInstallDirs)

target_compile_definitions(conferexml-cli PRIVATE CONFEREXML_VERSION="${PROJECT_VERSION}")
if(CONFEREXML_WITH_UI)
  target_compile_definitions(conferexml_launcher PRIVATE CONFEREXML_VERSION="${PROJECT_VERSION}")
endif()

install(TARGETS conferexml-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page comes from the CLI's own --help and --version texts. A
# sanitizer build is for tests only and installs no page.
if(NOT CONFEREXML_SANITIZE)
  find_program(HELP2MAN_PROGRAM help2man REQUIRED)
  set(conferexml_manpage ${CMAKE_BINARY_DIR}/packaging/conferexml-cli.1)
  add_custom_command(
    OUTPUT ${conferexml_manpage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:conferexml-cli> -DHELP2MAN=${HELP2MAN_PROGRAM}
            -DOUTPUT=${conferexml_manpage} -P ${CMAKE_CURRENT_LIST_DIR}/manpage.cmake
    DEPENDS conferexml-cli ${CMAKE_CURRENT_LIST_DIR}/manpage.cmake
    COMMENT "Manual page of conferexml-cli (help2man)"
    VERBATIM)
  add_custom_target(conferexml_manpage ALL DEPENDS ${conferexml_manpage})
  install(FILES ${conferexml_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(CONFEREXML_WITH_UI)
  install(TARGETS conferexml RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/conferexml.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  include(${CMAKE_CURRENT_LIST_DIR}/icons.cmake)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/conferexml.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${conferexml_icon_dir}/conferexml-256.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME conferexml.png)
endif()

# An install into a scratch prefix, checked as a user's system would see it.
if(BUILD_TESTING AND CONFEREXML_WITH_UI AND NOT CONFEREXML_SANITIZE)
  find_program(DESKTOP_FILE_VALIDATE_PROGRAM desktop-file-validate REQUIRED)
  add_test(NAME install_layout
           COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging/check_install.sh
                   ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(install_layout PROPERTIES TIMEOUT 300)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/cpack.cmake)
