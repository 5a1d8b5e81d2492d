target_sources(conferexml-cli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/main_cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli_portuguese.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_somar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_separar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_comparar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_lote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/batch_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_automatico.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_auditar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmd_relatorio.cpp
)
