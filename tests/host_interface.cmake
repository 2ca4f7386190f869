# The entry points and diagnostics as the host sees them, and the plugin's export list.
zorv_thread_test(host_interface_test
  ${CMAKE_CURRENT_LIST_DIR}/reader/scripted_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_interface/entry_points_test.cpp)
target_link_libraries(host_interface_test PRIVATE zorv_plugin_static zorv_test_support)
target_compile_definitions(host_interface_test PRIVATE ZORV_LEGAL_NOTICE="${ZORV_LEGAL_NOTICE}")

# Replaces operator new to count allocations, so it has a binary of its own.
zorv_test(host_interface_no_target_test
  ${CMAKE_CURRENT_LIST_DIR}/host_interface/no_target_test.cpp)
target_link_libraries(host_interface_no_target_test PRIVATE zorv_plugin_static zorv_kits)

zorv_test(host_interface_exports_test ${CMAKE_CURRENT_LIST_DIR}/host_interface/exports_test.cpp)
if(TARGET host_interface_exports_test)
  target_link_libraries(host_interface_exports_test PRIVATE zorv_test_support)
  add_dependencies(host_interface_exports_test zorv_msac_sr1)
endif()

# A reader that never answers, through the real entry points on a pseudo-terminal, with the
# port's read time-outs scaled down so the three-second waits cost milliseconds.
zorv_thread_test(host_interface_slow_paths_test
  ${CMAKE_CURRENT_LIST_DIR}/host_interface/slow_paths_test.cpp)
target_link_libraries(host_interface_slow_paths_test PRIVATE zorv_test_port_seam zorv_sim)
