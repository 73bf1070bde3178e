set(png_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/info/image_bytes.cpp
  ${CMAKE_SOURCE_DIR}/app/info/image_png.cpp
  ${CMAKE_SOURCE_DIR}/app/info/icc_profile.cpp
)
set(png_fuzz_LIBS ZLIB::ZLIB)
