# The storage kit's sources are compiled in directly, so these tests do not wait on the other
# kits.
zorv_test(storage_test ${CMAKE_CURRENT_LIST_DIR}/storage/path_test.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/storage/find_directory_test.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/storage/file_test.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/support/scratch_dir.cpp
                       ${CMAKE_CURRENT_LIST_DIR}/support/files.cpp
                       ${ZORV_KIT_STORAGE_SOURCES})
if(TARGET storage_test)
  target_include_directories(storage_test PRIVATE ${CMAKE_SOURCE_DIR}/kits ${CMAKE_SOURCE_DIR}/plugin)
  target_link_libraries(storage_test PRIVATE zorv_durable)
endif()
