# Cross build for arm-linux-gnueabihf with Debian's cross compilers (g++-arm-linux-gnueabihf).
# Programs built for the target run on the build machine through qemu-user
# (Debian qemu-user): the tests, and the test discovery that runs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
find_program(MERIK_CROSS_CXX arm-linux-gnueabihf-g++-12)
if(NOT MERIK_CROSS_CXX)
  message(FATAL_ERROR "arm-linux-gnueabihf-g++-12 not found: install the Debian package g++-12-arm-linux-gnueabihf")
endif()
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc-12)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++-12)

# Libraries and packages only from the target's own tree; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built for the target run under qemu-user.
find_program(MERIK_CROSS_EMULATOR qemu-arm)
if(NOT MERIK_CROSS_EMULATOR)
  message(STATUS "qemu-arm not found: the tests cannot run (install the Debian package qemu-user)")
endif()
# -L lets dynamically linked programs find the target's C and C++ libraries;
# fully static ones (MERIK_STATIC) need nothing.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
