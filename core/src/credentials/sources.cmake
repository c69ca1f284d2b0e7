# Sources of the credentials module; appended to corvax_core.
target_sources(corvax_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/secret.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbus_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dh_aes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secret_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/load_credentials.cpp
)
