# The importer and the command line: their rules as unit tests, and zorv run as a process (against the
# virtual reader where a reader is needed).
zorv_test(host_test
  ${CMAKE_CURRENT_LIST_DIR}/host/process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/file_names_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/settings_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/arguments_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/cli_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/import_process_test.cpp)
if(TARGET host_test)
  target_link_libraries(host_test PRIVATE zorv_importer zorv_sim PNG::PNG)
  target_compile_definitions(host_test PRIVATE ZORV_TEST_VERSION="${PROJECT_VERSION}")
  # The process tests run the zorv and plugin of this build.
  add_dependencies(host_test zorv zorv_msac_sr1)
endif()
# The importer as a window drives it, on a worker thread: also run under ThreadSanitizer.
zorv_thread_test(importer_test ${CMAKE_CURRENT_LIST_DIR}/host/process.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/host/importer_test.cpp)
target_link_libraries(importer_test PRIVATE zorv_importer zorv_sim)
add_dependencies(importer_test zorv_msac_sr1)
