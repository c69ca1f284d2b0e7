# Sources of the doctor checks (configuration, keyring, the road to the broker).
set(CORVAX_DOCTOR_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/config_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyring_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dxtrade_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ibkr_checks.cpp
)
