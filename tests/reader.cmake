# The reader driver (packet link, session, pictures) on an in-memory scripted line. The
# diagnostics arrive on a looper's thread, so these run under ThreadSanitizer too.
zorv_thread_test(reader_test
  ${CMAKE_CURRENT_LIST_DIR}/reader/scripted_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader/link_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader/session_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader/picture_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader/bounds_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader/stop_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader/stop_pty_test.cpp)
target_link_libraries(reader_test PRIVATE zorv_test_support zorv_plugin_static zorv_kits zorv_sim JPEG::JPEG)
