# The importer and the command line: their rules as unit tests, and zorv run as a process (against the
# virtual reader where a reader is needed).
zorv_test(host_test
  ${CMAKE_CURRENT_LIST_DIR}/host/adapter_advice_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/file_names_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/settings_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/arguments_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/cli_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/cli_messages_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/cli_import_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/console_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/contact_sheet_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/docs_agree_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/import_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/language_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/catalogue_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/time_left_test.cpp)
if(TARGET host_test)
  target_link_libraries(host_test PRIVATE zorv_test_support zorv_importer zorv_sim zorv_cli_output PNG::PNG)
  target_compile_definitions(host_test PRIVATE ZORV_TEST_VERSION="${PROJECT_VERSION}")
  # The process tests run the zorv and plugin of this build.
  add_dependencies(host_test zorv zorv_msac_sr1)
endif()
# The importer as a window drives it, on a worker thread: also run under ThreadSanitizer.
zorv_thread_test(importer_test ${CMAKE_CURRENT_LIST_DIR}/host/importer_test.cpp)
target_link_libraries(importer_test PRIVATE zorv_test_support zorv_importer zorv_sim)
add_dependencies(importer_test zorv_msac_sr1)
# An import that waits out a lost reader and goes on, on a worker thread: also under ThreadSanitizer.
zorv_thread_test(resumed_import_test ${CMAKE_CURRENT_LIST_DIR}/host/resumed_import_test.cpp)
target_link_libraries(resumed_import_test PRIVATE zorv_test_support zorv_importer zorv_sim)
add_dependencies(resumed_import_test zorv_msac_sr1)
# zorv get with the import record and date folders: the record tests' pictures with EXIF data.
zorv_test(get_record_test
  ${CMAKE_CURRENT_LIST_DIR}/record/fixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/record_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/thumbnail_pixels_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/verify_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/shared_folder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/backup_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/kill_test.cpp)
if(TARGET get_record_test)
  target_link_libraries(get_record_test PRIVATE zorv_test_support zorv_importer zorv_import_record zorv_sim PkgConfig::LIBEXIF)
  add_dependencies(get_record_test zorv zorv_msac_sr1)
endif()

# zorv as a process stopped by real signals, finding a reader left at another speed, a port in
# use, a file that takes a picture's name while it downloads, waiting for a reader that went
# away (against zorv sim as a process); the probe and the speed note. Each
# case is a test of its own, so ctest -j runs the slow ones side by side.
zorv_test(host_stop_test
  ${CMAKE_CURRENT_LIST_DIR}/host/stop_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/placing_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/reader_recovery_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/probe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/reader_wait_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/reader_wait_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/port_claim_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/port_claim_process_test.cpp)
if(TARGET host_stop_test)
  target_link_libraries(host_stop_test PRIVATE zorv_test_support zorv_importer zorv_sim)
  add_dependencies(host_stop_test zorv zorv_msac_sr1)
endif()
