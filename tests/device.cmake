# The serial port over real pseudo-terminals, and the port listing over made-up machines.
# One test waits on the line from a second thread, so these run under ThreadSanitizer too.
zorv_thread_test(device_test ${CMAKE_CURRENT_LIST_DIR}/device/serial_port_test.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/device/port_control_test.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/device/serial_listing_test.cpp)
target_link_libraries(device_test PRIVATE zorv_test_support zorv_kits)
