# Cross build for 64-bit Windows with the MinGW-w64 GCC toolchain, such as
# Debian's g++-mingw-w64-x86-64. See mingw-w64-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CNC64_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-cross.cmake)
