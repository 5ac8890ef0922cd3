# Helpers that give every library the same shape of test executable.
#
# Linux builds use the system's GoogleTest package. The Windows cross build compiles GoogleTest from
# the Debian source package (/usr/src/googletest) with the cross compiler, behind the same targets
# (GTest::gtest, GTest::gmock, GTest::gtest_main), and runs the tests through
# CMAKE_CROSSCOMPILING_EMULATOR (Wine).
set(GLX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources, compiled into cross builds")

if(GLX_TESTS)
  enable_testing()
  if(CMAKE_CROSSCOMPILING)
    if(NOT EXISTS ${GLX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
      message(FATAL_ERROR "GoogleTest sources not found in ${GLX_GOOGLETEST_SOURCE_DIR} "
                          "(Debian package googletest), or configure with -DGLX_TESTS=OFF")
    endif()
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${GLX_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL
                     SYSTEM)
    foreach(lib gtest gtest_main gmock gmock_main)
      if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()

# glx_add_gtest(NAME [WINDOWS] SOURCES src... LIBS lib...)
# One GoogleTest executable; its cases are discovered when ctest runs, not at build time. A
# parameterised case keeps its GoogleTest name (Suite/Test.Case/Name): the printed parameter, which
# may hold pointers, would make a name that changes from one run to the next.
# In the Windows cross build only the executables marked WINDOWS are built: the others test
# code that is Linux-only or not yet portable.
function(glx_add_gtest name)
  if(NOT GLX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "WINDOWS" "" "SOURCES;LIBS" ${ARGN})
  if(WIN32 AND NOT ARG_WINDOWS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                        glx_warnings)
  # Under Wine a whole-evening test takes minutes on a busy machine.
  set(timeout 120)
  if(WIN32)
    set(timeout 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT ${timeout})
endfunction()
