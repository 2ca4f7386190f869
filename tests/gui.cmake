# The import window: its backend against the virtual reader (threads, so also under
# ThreadSanitizer), its remembered folder, and the window itself under Xvfb with real input.
if(TARGET zorv_import_backend)
  zorv_thread_test(gui_backend_test ${CMAKE_CURRENT_LIST_DIR}/gui/import_backend_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gui/backend_wait_test.cpp)
  target_link_libraries(gui_backend_test PRIVATE zorv_import_backend zorv_sim zorv_test_support)
  add_dependencies(gui_backend_test zorv_msac_sr1)
endif()

if(TARGET zorv-import)
  zorv_test(gui_destination_test
    ${CMAKE_CURRENT_LIST_DIR}/gui/destination_test.cpp
    ${CMAKE_SOURCE_DIR}/gui/destination.cpp)
  target_include_directories(gui_destination_test PRIVATE ${CMAKE_SOURCE_DIR}/gui)
  target_link_libraries(gui_destination_test PRIVATE zorv_test_support zorv_durable zorv_importer
                                             PkgConfig::GTK4)

  zorv_test(gui_import_docs_test ${CMAKE_CURRENT_LIST_DIR}/gui/import_docs_test.cpp)
  target_link_libraries(gui_import_docs_test PRIVATE zorv_test_support)
  add_dependencies(gui_import_docs_test zorv-import)

  # The window on a real X server, worked with real clicks.
  zorv_test(gui_window_x11_test ${CMAKE_CURRENT_LIST_DIR}/gui/import_window_x11_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gui/window_stop_x11_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gui/window_wait_x11_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gui/window_desktop_x11_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gui/window_language_x11_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gui/window_options_x11_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/record/fixtures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gui/notification_server.cpp)
  target_link_libraries(gui_window_x11_test PRIVATE zorv_sim zorv_test_xvfb zorv_import_record
                                            PkgConfig::GTK4 PkgConfig::LIBEXIF)
  add_dependencies(gui_window_x11_test zorv-import zorv_msac_sr1)
endif()
