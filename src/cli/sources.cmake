target_sources(conferexml-cli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/main_cli.cpp
)
