# Cross build for arm-linux-gnueabihf with Debian's cross compilers (g++-arm-linux-gnueabihf).
set(MERIK_TRIPLE arm-linux-gnueabihf)
set(MERIK_PROCESSOR arm)
set(MERIK_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
