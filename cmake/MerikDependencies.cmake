# Finds what the build needs. A missing dependency stops the configure step
# with the Debian package that provides it, or, where it is optional, says
# what is left out.

# toml++, from its headers (compiled once, in env/toml_parser.cpp). Its headers do not depend on the target
# architecture, so a cross build takes them from the build machine as well.
find_path(MERIK_TOMLPLUSPLUS_INCLUDE_DIR toml++/toml.h NO_CMAKE_FIND_ROOT_PATH)
if(NOT MERIK_TOMLPLUSPLUS_INCLUDE_DIR)
  message(FATAL_ERROR "toml++ not found: install the Debian package libtomlplusplus-dev "
                      "(or set MERIK_TOMLPLUSPLUS_INCLUDE_DIR to the directory holding toml++/toml.h)")
endif()
file(STRINGS ${MERIK_TOMLPLUSPLUS_INCLUDE_DIR}/toml++/impl/version.h toml_version_lines
     REGEX "^#define TOML_LIB_(MAJOR|MINOR|PATCH) ")
set(toml_version "")
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "TOML_LIB_${part} ([0-9]+)" _ "${toml_version_lines}")
  list(APPEND toml_version ${CMAKE_MATCH_1})
endforeach()
list(JOIN toml_version "." toml_version)
set(MERIK_TOMLPLUSPLUS_MIN_VERSION 3.3)
if(toml_version VERSION_LESS MERIK_TOMLPLUSPLUS_MIN_VERSION)
  message(FATAL_ERROR "toml++ ${toml_version} in ${MERIK_TOMLPLUSPLUS_INCLUDE_DIR} is too old: "
                      "${MERIK_TOMLPLUSPLUS_MIN_VERSION} or later is needed (Debian package libtomlplusplus-dev)")
endif()
message(STATUS "toml++ ${toml_version} (header-only) in ${MERIK_TOMLPLUSPLUS_INCLUDE_DIR}")
add_library(merik_tomlplusplus INTERFACE)
target_include_directories(merik_tomlplusplus SYSTEM INTERFACE ${MERIK_TOMLPLUSPLUS_INCLUDE_DIR})

# GoogleTest, for the tests: the installed libraries, or built here from source
# (a cross build has no target copy of the installed ones).
if(BUILD_TESTING AND NOT MERIK_FUZZ)
  enable_testing()
  if(MERIK_GTEST_SOURCE)
    if(NOT EXISTS ${MERIK_GTEST_SOURCE}/CMakeLists.txt)
      message(FATAL_ERROR "MERIK_GTEST_SOURCE=${MERIK_GTEST_SOURCE} holds no GoogleTest sources: "
                          "install the Debian package libgtest-dev (it puts them in /usr/src/googletest)")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${MERIK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # Its own code is not ours to mend: GCC 12 warns falsely (-Wrestrict) in it
    # as in any "text" + std::string, so its warnings are not shown.
    target_compile_options(gtest PRIVATE -w)
    target_compile_options(gtest_main PRIVATE -w)
    message(STATUS "GoogleTest built from ${MERIK_GTEST_SOURCE}")
  else()
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
      message(FATAL_ERROR "GoogleTest not found: install the Debian package libgtest-dev, "
                          "or configure with -DBUILD_TESTING=OFF to build the programs only")
    endif()
  endif()
  include(GoogleTest)
elseif(NOT MERIK_FUZZ)
  message(STATUS "BUILD_TESTING is off: the tests are not built")
endif()

# Google Benchmark, for the benchmarks.
if(MERIK_BENCH AND NOT MERIK_FUZZ)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(FATAL_ERROR "Google Benchmark not found: install the Debian package libbenchmark-dev, "
                        "or configure with -DMERIK_BENCH=OFF")
  endif()
endif()

# scdoc turns the man page sources into roff; without it the pages are skipped.
find_program(MERIK_SCDOC scdoc)
find_program(MERIK_GZIP gzip)
if(MERIK_FUZZ)
  set(MERIK_MAN OFF)
elseif(NOT MERIK_SCDOC)
  message(STATUS "scdoc not found: the man pages are not built (install the Debian package scdoc)")
  set(MERIK_MAN OFF)
elseif(NOT MERIK_GZIP)
  message(STATUS "gzip not found: the man pages are not built (install the Debian package gzip)")
  set(MERIK_MAN OFF)
else()
  set(MERIK_MAN ON)
endif()
