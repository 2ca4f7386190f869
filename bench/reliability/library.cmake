# The drivers shared by the reliability programs (bench/reliability) and their short versions
# among the tests (tests/reliability). Included from both; defined once.
if(NOT TARGET zorv_reliability)
  add_library(zorv_reliability STATIC ${CMAKE_CURRENT_LIST_DIR}/plugin_driver.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/cable.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/soak.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/zorv_runs.cpp)
  target_include_directories(zorv_reliability PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}
                                                     ${CMAKE_SOURCE_DIR}/plugin)
  target_link_libraries(zorv_reliability PUBLIC zorv_sim zorv_kits zorv_plugin_api ${CMAKE_DL_LIBS}
                                         PRIVATE zorv_warnings)
endif()
