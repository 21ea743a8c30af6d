# Cross build for IBM Z Linux (s390x, big-endian) with Debian's
# g++-s390x-linux-gnu; tests run under qemu-s390x (qemu-user) where it is
# installed. See linux-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CNC64_CROSS_TRIPLE s390x-linux-gnu)
set(CNC64_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
