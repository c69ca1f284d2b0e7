# Stream decoding of the dxtrade module (frames, messages, wire records,
# conversions, translation); appended to corvax_core.
target_sources(corvax_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messages_envelope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wire_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversions_locate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversions_rejection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/translate.cpp
)
