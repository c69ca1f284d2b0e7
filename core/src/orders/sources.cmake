# Broker-neutral order entry: the order words, the risk gate, the order follower, the audit log and its lines.
set(CORVAX_ORDERS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/order_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/risk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/order_follower.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audit_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/order_audit.cpp
)
