# The common part of the Linux cross toolchain files (aarch64-linux-gnu.cmake
# and its siblings), for Debian's GCC cross compilers
# (g++-<triple>, which keep the target's headers and libraries in
# /usr/<triple>). Set before including: CMAKE_SYSTEM_PROCESSOR,
# CNC64_CROSS_TRIPLE and CNC64_CROSS_QEMU (the qemu-user program that runs
# the target's programs).
#
# The programs the build itself runs are built for the build machine
# (cmake/build_machine_programs.cmake), so building needs no emulator.
# Where qemu-user is installed, the tests run the target's programs under
# it, with the target's C library (-L); configure with
# -D CMAKE_CROSSCOMPILING_EMULATOR=... to choose another way to run them.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_C_COMPILER NAMES ${CNC64_CROSS_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${CNC64_CROSS_TRIPLE}-g++ REQUIRED)

# Headers, libraries and packages come from the target's tree; programs
# run during the build come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${CNC64_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(CNC64_CROSS_QEMU_PROGRAM NAMES ${CNC64_CROSS_QEMU})
  if(CNC64_CROSS_QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CNC64_CROSS_QEMU_PROGRAM} -L /usr/${CNC64_CROSS_TRIPLE})
  endif()
endif()
