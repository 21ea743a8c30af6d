# Cross build for 32-bit x86 Linux with Debian's g++-i686-linux-gnu. See
# linux-cross.cmake.
#
# The tests run the target's programs through its own dynamic loader,
# natively where the kernel runs 32-bit x86 programs (as x86-64 kernels
# usually do), else under qemu-i386. qemu-user 7.2 cannot be given the
# C library with -L here: a dynamically linked 32-bit program hangs in
# fork() under it that way.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CNC64_CROSS_TRIPLE i686-linux-gnu)
set(CNC64_CROSS_QEMU qemu-i386)

set(CNC64_I686_LIBRARIES /usr/${CNC64_CROSS_TRIPLE}/lib)
set(CNC64_I686_LOADER ${CNC64_I686_LIBRARIES}/ld-linux.so.2)
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS ${CNC64_I686_LOADER})
  execute_process(COMMAND ${CNC64_I686_LOADER} --version
    RESULT_VARIABLE CNC64_I686_NATIVE OUTPUT_QUIET ERROR_QUIET)
  if(CNC64_I686_NATIVE EQUAL 0)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CNC64_I686_LOADER} --library-path ${CNC64_I686_LIBRARIES})
  else()
    find_program(CNC64_CROSS_QEMU_PROGRAM NAMES ${CNC64_CROSS_QEMU})
    if(CNC64_CROSS_QEMU_PROGRAM)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${CNC64_CROSS_QEMU_PROGRAM}
        ${CNC64_I686_LOADER} --library-path ${CNC64_I686_LIBRARIES})
    endif()
  endif()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
