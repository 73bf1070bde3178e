set(cookie_jar_fuzz_SOURCES ${CMAKE_SOURCE_DIR}/app/sites/cookie_jar.cpp)
