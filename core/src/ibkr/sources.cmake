# Sources of the ibkr module (the Interactive Brokers back end on our TWS client).
set(CORVAX_IBKR_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/order_history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/order_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/contracts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/order_book.cpp
  ${CMAKE_CURRENT_LIST_DIR}/market_data.cpp
)
