# The cross build for one Debian target, shared by the toolchain files beside
# it. Each sets MERIK_TRIPLE (the Debian triplet of the cross compilers),
# MERIK_PROCESSOR and MERIK_QEMU (the qemu-user program for that processor),
# then includes this file. Programs built for the target run on the build
# machine through qemu-user: the tests, and the test discovery that runs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${MERIK_PROCESSOR})
find_program(MERIK_CROSS_CXX ${MERIK_TRIPLE}-g++-12)
if(NOT MERIK_CROSS_CXX)
  message(FATAL_ERROR "${MERIK_TRIPLE}-g++-12 not found: install the Debian package g++-12-${MERIK_TRIPLE}")
endif()
set(CMAKE_C_COMPILER ${MERIK_TRIPLE}-gcc-12)
set(CMAKE_CXX_COMPILER ${MERIK_TRIPLE}-g++-12)

# Libraries and packages only from the target's own tree; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MERIK_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built for the target run under qemu-user.
find_program(MERIK_CROSS_EMULATOR ${MERIK_QEMU})
if(NOT MERIK_CROSS_EMULATOR)
  message(STATUS "${MERIK_QEMU} not found: the tests cannot run (install the Debian package qemu-user)")
endif()
# -L lets dynamically linked programs find the target's C and C++ libraries;
# fully static ones (MERIK_STATIC) need nothing.
set(CMAKE_CROSSCOMPILING_EMULATOR ${MERIK_QEMU} -L /usr/${MERIK_TRIPLE})
