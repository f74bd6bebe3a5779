# Cross build for aarch64-linux-gnu with Debian's cross compilers (g++-aarch64-linux-gnu).
# Programs built for the target run on the build machine through qemu-user
# (Debian qemu-user): the tests, and the test discovery that runs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
find_program(MERIK_CROSS_CXX aarch64-linux-gnu-g++-12)
if(NOT MERIK_CROSS_CXX)
  message(FATAL_ERROR "aarch64-linux-gnu-g++-12 not found: install the Debian package g++-12-aarch64-linux-gnu")
endif()
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++-12)

# Libraries and packages only from the target's own tree; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built for the target run under qemu-user.
find_program(MERIK_CROSS_EMULATOR qemu-aarch64)
if(NOT MERIK_CROSS_EMULATOR)
  message(STATUS "qemu-aarch64 not found: the tests cannot run (install the Debian package qemu-user)")
endif()
# -L lets dynamically linked programs find the target's C and C++ libraries;
# fully static ones (MERIK_STATIC) need nothing.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
