# Cross-build for 64-bit Windows with Debian's MinGW-w64 compilers (posix threads model, so
# that std::thread and std::mutex work), against the libraries that scripts/windows-deps
# builds into a prefix.
#
# The prefix is the cache variable CONFEREXML_MINGW_PREFIX; its default is the environment
# variable of the same name, else ~/.cache/conferexml/mingw64 (the link that windows-deps
# points at the versioned folder it filled).
#
# Tests and gtest discovery run through scripts/wine-run (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

# The link is resolved once, into the cache, so that a later run of windows-deps with other
# versions does not change the libraries under an existing build folder.
if(NOT CONFEREXML_MINGW_PREFIX)
  if(DEFINED ENV{CONFEREXML_MINGW_PREFIX} AND NOT "$ENV{CONFEREXML_MINGW_PREFIX}" STREQUAL "")
    set(_prefix "$ENV{CONFEREXML_MINGW_PREFIX}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_prefix "$ENV{XDG_CACHE_HOME}/conferexml/mingw64")
  else()
    set(_prefix "$ENV{HOME}/.cache/conferexml/mingw64")
  endif()
  get_filename_component(_prefix "${_prefix}" REALPATH)
  set(CONFEREXML_MINGW_PREFIX "${_prefix}" CACHE PATH
      "Prefix with the cross-built libraries (scripts/windows-deps)")
endif()
get_filename_component(_prefix_real "${CONFEREXML_MINGW_PREFIX}" REALPATH)
if(NOT EXISTS "${_prefix_real}/lib")
  message(FATAL_ERROR "No MinGW-w64 prefix at ${CONFEREXML_MINGW_PREFIX}: run scripts/windows-deps "
                      "(or set CONFEREXML_MINGW_PREFIX)")
endif()
# try_compile projects read this file again; give them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CONFEREXML_MINGW_PREFIX)

# Search the prefix first, then the compiler's own sysroot; never the build machine's.
set(CMAKE_FIND_ROOT_PATH "${_prefix_real}" /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${_prefix_real}")
# libxml2's own package config carries LIBXML_STATIC and its link dependencies; CMake's
# FindLibXml2 would give the bare archive.
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG ON)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR "${_prefix_real}")

# pkg-config reads only the prefix's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${_prefix_real}/lib/pkgconfig:${_prefix_real}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Qt's host tools (moc, rcc, uic) are Debian's own.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# The windows are built when the prefix has Qt (scripts/windows-deps without --no-qt). A plain
# variable, not a cache entry, so that a Qt built later is picked up by the next configure;
# option() leaves it alone (policy CMP0077).
if(NOT DEFINED CACHE{CONFEREXML_WITH_UI}
   AND NOT EXISTS "${_prefix_real}/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake")
  get_property(_told GLOBAL PROPERTY CONFEREXML_NO_QT_TOLD)
  if(NOT _told)
    message(STATUS "No Qt 6 in ${_prefix_real}: building without the windows")
    set_property(GLOBAL PROPERTY CONFEREXML_NO_QT_TOLD TRUE)
  endif()
  set(CONFEREXML_WITH_UI OFF)
endif()

# Every program runs under wine, with the prefix's DLLs (Qt, the MinGW runtime) on its path.
get_filename_component(_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_root}/scripts/wine-run;--dll-path=${_prefix_real}/bin")
