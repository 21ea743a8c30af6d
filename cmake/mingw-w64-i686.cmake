# Cross build for 32-bit Windows with the MinGW-w64 GCC toolchain, such as
# Debian's g++-mingw-w64-i686. See mingw-w64-cross.cmake. Wine runs the
# 32-bit programs only where its 32-bit part is installed (wine32).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CNC64_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-cross.cmake)
