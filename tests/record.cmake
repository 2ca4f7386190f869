# The import record, fingerprints, EXIF reading and the per-picture decision. The virtual
# reader's JPEG helpers make the test pictures, libexif their EXIF data; scratch folders are
# the support library's.
zorv_test(record_test
  ${CMAKE_CURRENT_LIST_DIR}/record/fixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/record_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/import_record_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/fingerprint_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/exif_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record/decision_test.cpp)
target_link_libraries(record_test PRIVATE zorv_test_support zorv_import_record zorv_sim PkgConfig::LIBEXIF)
# The record takes plain pixels: linked whole and alone, it needs no kit.
add_executable(record_links_alone ${CMAKE_CURRENT_LIST_DIR}/record/links_alone.cpp)
target_link_libraries(record_links_alone PRIVATE zorv_warnings -Wl,--whole-archive zorv_import_record
                                                 -Wl,--no-whole-archive)
add_test(NAME RecordLinksAlone COMMAND record_links_alone)
