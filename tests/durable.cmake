# The durable-file library, on file systems that lack what it would rather use (a seam fails
# the system calls as they do).
zorv_test(durable_test
  ${CMAKE_CURRENT_LIST_DIR}/durable/odd_file_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/durable/folders_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/durable/move_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/durable/new_file_test.cpp)
if(TARGET durable_test)
  target_link_libraries(durable_test PRIVATE zorv_durable zorv_test_support)
endif()
