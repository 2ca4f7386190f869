# JPEG decoding into bitmaps, and the bitmap itself. libjpeg also encodes the test pictures.
zorv_test(translation_test ${CMAKE_CURRENT_LIST_DIR}/translation/get_bitmap_test.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/translation/bitmap_test.cpp)
target_link_libraries(translation_test PRIVATE zorv_kits JPEG::JPEG)
