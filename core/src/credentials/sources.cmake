# Sources of the credentials module. The secret holder alone (wiping on release) is
# its own list: the configuration fuzz target needs it without the store client.
set(CORVAX_CREDENTIALS_SECRET_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/secret.cpp
)
set(CORVAX_CREDENTIALS_SOURCES
  ${CORVAX_CREDENTIALS_SECRET_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/utf8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbus_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dh_aes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secret_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/load_credentials.cpp
)
