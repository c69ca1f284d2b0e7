# Sources of the DXtrade session: HTTP client, cookies, headers, login and connect,
# the handle's requests, the WebSocket transport (the one Beast translation unit) and
# the stream thread.
set(CORVAX_DXTRADE_SESSION_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cookie_jar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handle_rest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handle_orders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handle_trading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handle_locate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/order_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ws.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ws_transport.cpp
)
