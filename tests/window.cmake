# The interface kit and the "Communication Properties" window, offscreen: both run window
# threads against the test's own, so they also run under ThreadSanitizer.
zorv_thread_test(window_kit_test ${CMAKE_CURRENT_LIST_DIR}/window/window_kit_test.cpp)
target_link_libraries(window_kit_test PRIVATE zorv_test_support)

zorv_thread_test(config_window_test ${CMAKE_CURRENT_LIST_DIR}/window/config_window_test.cpp)
target_link_libraries(config_window_test PRIVATE zorv_plugin_static zorv_test_support
                                                 PkgConfig::CAIRO)

# Once on a real X server, with real clicks on the host's `zorv config --window`.
zorv_test(config_window_x11_test ${CMAKE_CURRENT_LIST_DIR}/window/config_window_x11_test.cpp)
if(TARGET config_window_x11_test)
  target_link_libraries(config_window_x11_test PRIVATE zorv_plugin_static zorv_test_xvfb)
  add_dependencies(config_window_x11_test zorv)
endif()
