# The Golden Node's firmware and NMK synchronisation on two adapters (the shared fixture with
# its DUT-side adapter).
dyx_test(test_programming_gnsync SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/GoldenNodeSyncTest.cpp
  LIBS dyx_progfix OpenSSL::Crypto WIRE)
