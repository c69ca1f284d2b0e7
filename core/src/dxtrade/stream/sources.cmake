# Sources of the DXtrade stream decoding: frames, messages, wire records, conversions
# and the translation into broker events. Pure (no I/O); the DXtrade fuzz target is
# built from this list.
set(CORVAX_DXTRADE_STREAM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messages_envelope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversions_locate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversions_rejection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/translate.cpp
)
