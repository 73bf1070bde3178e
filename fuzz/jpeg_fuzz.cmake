set(jpeg_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/info/images/image_bytes.cpp
  ${CMAKE_SOURCE_DIR}/app/info/images/image_jpeg.cpp
  ${CMAKE_SOURCE_DIR}/app/info/images/icc_profile.cpp
)
