# Sources of the credentials module; appended to corvax_core.
target_sources(corvax_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/secret.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/load_credentials.cpp
)
