# vesk_group(<target> DIR <dir> [DEPS ...] [QT])
# One library per group of app/ (and per platform layer): static, or shared
# with VESK_SHARED_GROUPS. Sources are
# every .cpp under DIR, so adding a file needs no CMake edit. DEPS names
# exactly the groups whose headers the group includes (plus outside
# libraries); the test "layering" checks it against the includes and
# cmake/layering.txt.
function(vesk_group target)
  cmake_parse_arguments(G "QT;FLAT" "DIR" "DEPS" ${ARGN})
  if(G_FLAT)
    file(GLOB srcs CONFIGURE_DEPENDS ${G_DIR}/*.cpp)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${G_DIR}/*.cpp)
  endif()
  if(NOT srcs)
    # A group whose first files have not landed yet.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${G_DEPS})
    return()
  endif()
  if(G_QT)
    set(CMAKE_AUTOMOC ON)
  endif()
  if(VESK_SHARED_GROUPS)
    add_library(${target} SHARED ${srcs})
  else()
    add_library(${target} STATIC ${srcs})
  endif()
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${G_DEPS})
  target_compile_definitions(${target} PUBLIC
    $<$<BOOL:${VESK_PACKAGED}>:VESK_PACKAGED=1>
    VESK_VERSION="${PROJECT_VERSION}")
endfunction()

# vesk_uses_modules_of_build(<program>)
# A test or benchmark program has no resource folder: it loads the build's
# modules (<build>/lib/vesk_curl.so, vesk_sqlite.so, vesk_heif.so), built
# before it.
function(vesk_uses_modules_of_build program)
  target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/modules/modules_of_build.cpp)
  target_compile_definitions(${program} PRIVATE VESK_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}")
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(${program} vesk_curl vesk_sqlite vesk_heif)
endfunction()

# vesk_tests(<group> LIBS ...)
# In tests/<group>/: *_test.cpp form <group>_unit_tests (label unit),
# *_e2e_test.cpp form <group>_e2e_tests (label e2e), *_gui_test.cpp form
# <group>_gui_tests (label gui; run under the shared Xvfb of scripts/test.sh).
# A file main.cpp in a gui folder replaces gtest_main for that program.
function(vesk_tests group)
  cmake_parse_arguments(T "" "" "LIBS;GUI_LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB e2e CONFIGURE_DEPENDS ${dir}/*_e2e_test.cpp)
  file(GLOB gui CONFIGURE_DEPENDS ${dir}/*_gui_test.cpp)
  # gtest_discover_tests flattens PROPERTIES into one list, so a list value
  # ("A=1;B=2") would reach ctest as its first entry only: each variable is
  # its own ENVIRONMENT pair instead, which ctest appends to the test's
  # environment.
  set(test_environment)
  foreach(variable QTWEBENGINE_DISABLE_SANDBOX=1 VESK_BUILD_DIR=${CMAKE_BINARY_DIR})
    list(APPEND test_environment ENVIRONMENT ${variable})
  endforeach()
  set(unit ${all})
  if(e2e)
    list(REMOVE_ITEM unit ${e2e})
  endif()
  if(gui)
    list(REMOVE_ITEM unit ${gui})
  endif()
  foreach(kind unit e2e gui)
    if(NOT ${kind})
      continue()
    endif()
    set(exe ${group}_${kind}_tests)
    if(kind STREQUAL "gui")
      set(CMAKE_AUTOMOC ON)
    endif()
    add_executable(${exe} ${${kind}})
    target_link_libraries(${exe} PRIVATE ${T_LIBS} vesk_test_support GTest::gmock)
    vesk_uses_modules_of_build(${exe})
    if(kind STREQUAL "gui")
      target_link_libraries(${exe} PRIVATE ${T_GUI_LIBS} vesk_test_qt_main)
    else()
      target_link_libraries(${exe} PRIVATE GTest::gtest_main)
    endif()
    # A GUI test runs the whole application (its web engine's processes,
    # the tools it starts): ctest counts it as two of its -j slots, so a
    # parallel run on a busy machine does not starve the window manager,
    # Xvfb and the page of the ones running.
    set(slots 1)
    if(kind STREQUAL "gui")
      set(slots 2)
    endif()
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${kind} TIMEOUT 600 PROCESSORS ${slots} ${test_environment})
  endforeach()
endfunction()
