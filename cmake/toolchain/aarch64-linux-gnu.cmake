# Cross build for aarch64-linux-gnu with Debian's cross compilers (g++-aarch64-linux-gnu).
set(MERIK_TRIPLE aarch64-linux-gnu)
set(MERIK_PROCESSOR aarch64)
set(MERIK_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
