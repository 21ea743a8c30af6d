# Cross build for 64-bit ARM Linux (little-endian) with Debian's
# g++-aarch64-linux-gnu; tests run under qemu-aarch64 (qemu-user) where it
# is installed. See linux-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CNC64_CROSS_TRIPLE aarch64-linux-gnu)
set(CNC64_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
