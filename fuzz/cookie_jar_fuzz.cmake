set(cookie_jar_fuzz_SOURCES ${CMAKE_SOURCE_DIR}/app/sessions/cookie_jar.cpp)
