target_sources(conferexml_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/json_text.cpp
)
# json_text.hpp hands out nlohmann values.
target_link_libraries(conferexml_core PUBLIC nlohmann_json::nlohmann_json)
