zorv_thread_test(app_test ${CMAKE_CURRENT_LIST_DIR}/app/looper_test.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/app/message_test.cpp)
target_link_libraries(app_test PRIVATE zorv_kits)
