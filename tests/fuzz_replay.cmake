# The fuzz targets run as a normal test: every seed in fuzz/corpus/<target>/ and every kept
# finding in fuzz/crashes/<target>/ goes through the target once, under this build's
# sanitizers. The targets' entry points are renamed so that all of them link into one binary.
set(ZORV_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
set(ZORV_FUZZ_REPLAY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay/replay_test.cpp
  ${ZORV_FUZZ_DIR}/fuzz_wire.cpp
  ${ZORV_FUZZ_DIR}/fuzz_files.cpp
  ${ZORV_FUZZ_DIR}/frame_script.cpp
  ${ZORV_FUZZ_DIR}/fuzz_bitmap.cpp)
foreach(target frame_receiver settings_store thumbnail_decoder picture_replies import_record)
  set(source ${ZORV_FUZZ_DIR}/${target}_fuzz.cpp)
  list(APPEND ZORV_FUZZ_REPLAY_SOURCES ${source})
  set_source_files_properties(${source} PROPERTIES
    COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=${target}_FuzzOne)
endforeach()
zorv_test(fuzz_replay_test ${ZORV_FUZZ_REPLAY_SOURCES})
target_include_directories(fuzz_replay_test PRIVATE ${ZORV_FUZZ_DIR})
target_compile_definitions(fuzz_replay_test PRIVATE ZORV_FUZZ_DIR="${ZORV_FUZZ_DIR}")
target_link_libraries(fuzz_replay_test PRIVATE zorv_plugin_static zorv_kits zorv_test_wire JPEG::JPEG
                      zorv_import_record)
