set(png_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/info/images/image_bytes.cpp
  ${CMAKE_SOURCE_DIR}/app/info/images/image_png.cpp
  ${CMAKE_SOURCE_DIR}/app/info/images/icc_profile.cpp
)
set(png_fuzz_LIBS ZLIB::ZLIB)
