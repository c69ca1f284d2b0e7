# The source lists of corvax_core: one variable a group, each file named once.
# corvax_core is built from CORVAX_CORE_SOURCES (all of them); the fuzz targets in
# fuzz/ build from the pure subsets they need (CORVAX_FUZZ_ONLY never makes the
# library). Each back end and service client lists its own sources in its folder.

# Errors and the checking and quoting of outside text.
set(CORVAX_TEXT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/utf8_validate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peer_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error.cpp
)
# The trading records and their JSON reading and writing.
set(CORVAX_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_number.cpp
)
# The application state and the debug form of what it folds in.
set(CORVAX_STATE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug_form.cpp
)
# The debug log and the TCP connect the network clients share.
set(CORVAX_BROKER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tcp_connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug.cpp
)
# The configuration file, with the migration of plain-text credentials.
set(CORVAX_CONFIG_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_migration.cpp
)

# The table of back ends the front end looks them up in.
set(CORVAX_BACKEND_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/backend.cpp
)

include(${CMAKE_CURRENT_LIST_DIR}/credentials/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/dxtrade/stream/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/dxtrade/session/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/tws/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ibkr/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/doctor/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/orders/sources.cmake)

set(CORVAX_CORE_SOURCES
  ${CORVAX_TEXT_SOURCES}
  ${CORVAX_MODEL_SOURCES}
  ${CORVAX_STATE_SOURCES}
  ${CORVAX_BROKER_SOURCES}
  ${CORVAX_CONFIG_SOURCES}
  ${CORVAX_CREDENTIALS_SOURCES}
  ${CORVAX_DXTRADE_STREAM_SOURCES}
  ${CORVAX_DXTRADE_SESSION_SOURCES}
  ${CORVAX_TWS_SOURCES}
  ${CORVAX_IBKR_SOURCES}
  ${CORVAX_DOCTOR_SOURCES}
  ${CORVAX_ORDERS_SOURCES}
  ${CORVAX_BACKEND_SOURCES}
)
