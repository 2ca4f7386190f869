zorv_thread_test(sim_test ${CMAKE_CURRENT_LIST_DIR}/sim/host_line.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/sim/reader_test.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/sim/faults_test.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/sim/line_model_test.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/sim/line_test.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/sim/power_test.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/sim/pictures_test.cpp)
target_link_libraries(sim_test PRIVATE zorv_test_support zorv_sim JPEG::JPEG)
