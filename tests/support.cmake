# What the tests of every area share: the diagnostics collector, the plugin loaded by its
# path, the process runner, temporary folders, the wait-until helper and the comparisons of
# texts and bytes. The port seam links the plugin's code, so it is a library of its own for
# the tests that link the plugin.

# The tests' own framing of the reader's line, on its own so that the virtual reader's tests
# (and the fuzz targets) take it without the rest.
add_library(zorv_test_wire STATIC ${CMAKE_CURRENT_LIST_DIR}/support/wire_framing.cpp)
target_include_directories(zorv_test_wire PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zorv_test_wire PRIVATE zorv_warnings)

add_library(zorv_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/diagnostics_collector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/expect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/plugin_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/scratch_dir.cpp)
target_include_directories(zorv_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                                                    ${CMAKE_SOURCE_DIR}/plugin)
target_link_libraries(zorv_test_support PUBLIC zorv_test_wire zorv_kits zorv_plugin_api GTest::gtest ${CMAKE_DL_LIBS}
                      PRIVATE zorv_warnings)
target_compile_definitions(zorv_test_support PRIVATE ZORV_BUILD_DIR="${CMAKE_BINARY_DIR}")

add_library(zorv_test_port_seam STATIC ${CMAKE_CURRENT_LIST_DIR}/support/quick_port.cpp)
target_link_libraries(zorv_test_port_seam PUBLIC zorv_test_support zorv_plugin_static
                      PRIVATE zorv_warnings)

zorv_thread_test(support_test ${CMAKE_CURRENT_LIST_DIR}/support/support_test.cpp)
target_link_libraries(support_test PRIVATE zorv_test_support zorv_plugin_static)

# An Xvfb of a test's own, for the tests that drive real windows (links X11 and cairo, so a
# library of its own).
add_library(zorv_test_xvfb STATIC ${CMAKE_CURRENT_LIST_DIR}/support/xvfb.cpp)
target_include_directories(zorv_test_xvfb PUBLIC ${X11_INCLUDE_DIR})
target_link_libraries(zorv_test_xvfb PUBLIC zorv_test_support ${X11_LIBRARIES}
                                     PRIVATE zorv_warnings PkgConfig::CAIRO)
target_compile_definitions(zorv_test_xvfb PRIVATE ZORV_BUILD_DIR="${CMAKE_BINARY_DIR}")
