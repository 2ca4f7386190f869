# The settings sources and the kit sources they use are compiled in directly, so these tests
# build on their own while the other plugin folders and kits are in progress.
set(ZORV_SETTINGS_TEST_SOURCES
    ${CMAKE_SOURCE_DIR}/plugin/settings/Pref_Saver.cpp
    ${CMAKE_SOURCE_DIR}/plugin/settings/port_prefs.cpp
    ${CMAKE_SOURCE_DIR}/plugin/settings/plugin_settings.cpp
    ${CMAKE_SOURCE_DIR}/kits/support/BString.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/scratch_dir.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/files.cpp)

zorv_test(settings_test ${CMAKE_CURRENT_LIST_DIR}/settings/pref_saver_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/settings/plugin_settings_test.cpp
                        ${ZORV_SETTINGS_TEST_SOURCES} ${ZORV_KIT_STORAGE_SOURCES})
zorv_thread_test(settings_thread_test ${CMAKE_CURRENT_LIST_DIR}/settings/settings_thread_test.cpp
                                      ${ZORV_SETTINGS_TEST_SOURCES}
                                      ${ZORV_KIT_STORAGE_SOURCES})
foreach(target settings_test settings_thread_test)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/kits
                                                 ${CMAKE_SOURCE_DIR}/plugin)
    target_link_libraries(${target} PRIVATE zorv_durable)
  endif()
endforeach()
