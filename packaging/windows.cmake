# The Windows programs' resources: the icon, drawn from the same SVG as the Linux icons, and
# the version information that Explorer shows in a file's properties. conferexml is a
# GUI-subsystem program (Windows opens no console window with it); conferexml-cli stays a
# console program. scripts/package-windows makes the installer and the zip from this build.
enable_language(RC)

if(NOT TARGET conferexml_icons)
  include(${CMAKE_CURRENT_LIST_DIR}/icons.cmake)
endif()
set(conferexml_ico ${CMAKE_BINARY_DIR}/packaging/conferexml.ico)
add_custom_command(
  OUTPUT ${conferexml_ico}
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/windows/make-ico ${conferexml_ico} ${conferexml_icon_pngs}
  DEPENDS ${conferexml_icon_pngs} ${CMAKE_CURRENT_LIST_DIR}/windows/make-ico
  COMMENT "Icon of the Windows programs (conferexml.ico)"
  VERBATIM)
add_custom_target(conferexml_windows_icon DEPENDS ${conferexml_ico})

# "Copyright (c) <year> <holder>", as the licence says it.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE conferexml_copyright REGEX "^Copyright " LIMIT_COUNT 1)
set(conferexml_publisher "Equipe conferexml")

# conferexml_windows_resources(target description): the icon and the version information
# of target's .exe.
function(conferexml_windows_resources target description)
  set(RC_NAME ${target})
  set(RC_FILE ${target}.exe)
  set(RC_ICON ${conferexml_ico})
  set(RC_DESCRIPTION "${description}")
  set(RC_PUBLISHER "${conferexml_publisher}")
  set(RC_COPYRIGHT "${conferexml_copyright}")
  set(RC_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${CMAKE_BINARY_DIR}/packaging/${target}.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${conferexml_ico})
  add_dependencies(${target} conferexml_windows_icon)
endfunction()

conferexml_windows_resources(conferexml-cli "ConfereXML (linha de comando)")
if(CONFEREXML_WITH_UI)
  conferexml_windows_resources(conferexml "ConfereXML")
  set_target_properties(conferexml PROPERTIES WIN32_EXECUTABLE ON)
endif()
