# The icon is drawn once, as SVG; the PNGs that desktops and the window
# manager ask for are rendered from it here. The program carries them in its
# resources, so its windows have the icon from the build tree too.
find_program(RSVG_CONVERT_PROGRAM rsvg-convert REQUIRED)
set(conferexml_icon_sizes 16 32 48 64 128 256)
set(conferexml_icon_dir ${CMAKE_BINARY_DIR}/packaging/icons)
set(conferexml_icon_pngs)
foreach(size IN LISTS conferexml_icon_sizes)
  set(png ${conferexml_icon_dir}/conferexml-${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${conferexml_icon_dir}
    COMMAND ${RSVG_CONVERT_PROGRAM} --width=${size} --height=${size} --format=png
            --output=${png} ${CMAKE_CURRENT_LIST_DIR}/conferexml.svg
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/conferexml.svg
    COMMENT "Icon of conferexml, ${size} px (rsvg-convert)"
    VERBATIM)
  list(APPEND conferexml_icon_pngs ${png})
endforeach()
add_custom_target(conferexml_icons ALL DEPENDS ${conferexml_icon_pngs})

# :/icons/conferexml-<size>.png, read by application_icon(). (The Windows build renders the
# PNGs for the programs' .ico also when it has no windows.)
if(CONFEREXML_WITH_UI)
  qt_add_resources(conferexml_launcher conferexml_icons PREFIX /icons BASE ${conferexml_icon_dir}
                   FILES ${conferexml_icon_pngs})
endif()
