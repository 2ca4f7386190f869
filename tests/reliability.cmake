# Reliability: the reader hangs up at each point of a session (the short version of
# bench/reliability's pulled_cable), and zorv given bad input. Threads (the reader, the
# looper), so also run under ThreadSanitizer.
include(${CMAKE_SOURCE_DIR}/bench/reliability/library.cmake)
zorv_thread_test(reliability_cable_test ${CMAKE_CURRENT_LIST_DIR}/reliability/cable_test.cpp)
target_link_libraries(reliability_cable_test PRIVATE zorv_reliability zorv_test_support)
add_dependencies(reliability_cable_test zorv_msac_sr1)

# zorv run as a process with input that tests/host does not try.
zorv_test(reliability_bad_input_test ${CMAKE_CURRENT_LIST_DIR}/reliability/bad_input_test.cpp)
if(TARGET reliability_bad_input_test)
  target_link_libraries(reliability_bad_input_test PRIVATE zorv_test_support zorv_sim)
  add_dependencies(reliability_bad_input_test zorv zorv_msac_sr1)
endif()

# Fault sequences under which the fault matrix saw a completed download with a wrong file.
zorv_thread_test(reliability_wrong_file_test ${CMAKE_CURRENT_LIST_DIR}/reliability/wrong_file_test.cpp)
target_link_libraries(reliability_wrong_file_test PRIVATE zorv_reliability zorv_test_support)
add_dependencies(reliability_wrong_file_test zorv_msac_sr1)

# The soak of mixed faults in short: zorv get --all through all six kinds of fault mixed.
zorv_test(reliability_mixed_faults_test ${CMAKE_CURRENT_LIST_DIR}/reliability/mixed_faults_test.cpp)
if(TARGET reliability_mixed_faults_test)
  target_link_libraries(reliability_mixed_faults_test PRIVATE zorv_reliability)
  add_dependencies(reliability_mixed_faults_test zorv zorv_msac_sr1)
endif()
