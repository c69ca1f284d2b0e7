# Sources of the tws module (our TWS API client). The framing and decoding group is
# pure and its own list: the TWS fuzz target is built from it.
set(CORVAX_TWS_DECODE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/framing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/field_cursor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_escapes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/market_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_messages.cpp
)
set(CORVAX_TWS_SOURCES
  ${CORVAX_TWS_DECODE_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/field_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/market_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/market_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history.cpp
)
