# The real plugin, loaded by its file path as the host loads it, against the virtual reader on
# a real pseudo-terminal. Threads everywhere (the reader, the host's looper), so these also run
# under ThreadSanitizer. Split by subject so that ctest -j spreads the slow cases.
set(ZORV_INTEGRATION_HARNESS ${CMAKE_CURRENT_LIST_DIR}/integration/harness.cpp)
foreach(subject session transfer faults)
  zorv_thread_test(integration_${subject}_test
    ${CMAKE_CURRENT_LIST_DIR}/integration/${subject}_test.cpp ${ZORV_INTEGRATION_HARNESS})
  # The plugin's headers come with the support library, for the entry points' types only;
  # the code comes from the .so.
  target_link_libraries(integration_${subject}_test PRIVATE zorv_test_support zorv_sim)
  add_dependencies(integration_${subject}_test zorv_msac_sr1)
endforeach()
