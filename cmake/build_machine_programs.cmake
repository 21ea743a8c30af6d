# The programs that the build itself runs (the sample maker, the manual page
# maker) run on the build machine. A native build makes them as targets of
# its own; a cross build makes them with the build machine's compiler in a
# build of their own (cmake/build_machine, an ExternalProject in the folder
# build-machine), so that it needs no emulator to run them.
#
# cnc64_build_machine_program(<name> <source>) sets, in the caller's scope,
#   CNC64_<name>_COMMAND  the program to name in add_custom_command(COMMAND)
#   CNC64_<name>_DEPENDS  what that custom command DEPENDS on
set(CNC64_BUILD_MACHINE_CXX "" CACHE FILEPATH
  "C++ compiler of the build machine, for the programs a cross build runs (empty: CMake's choice)")

function(cnc64_build_machine_program name source)
  if(NOT CMAKE_CROSSCOMPILING)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE cnc64_warnings)
    set(CNC64_${name}_COMMAND ${name} PARENT_SCOPE)
    set(CNC64_${name}_DEPENDS ${name} PARENT_SCOPE)
    return()
  endif()
  set(folder ${PROJECT_BINARY_DIR}/build-machine)
  if(CMAKE_HOST_WIN32)
    set(suffix .exe)
  else()
    set(suffix "")
  endif()
  if(NOT TARGET build_machine_programs)
    include(ExternalProject)
    set(arguments -D CMAKE_BUILD_TYPE=Release -D CNC64_WARNINGS_AS_ERRORS=${CNC64_WARNINGS_AS_ERRORS})
    if(CNC64_BUILD_MACHINE_CXX)
      list(APPEND arguments -D CMAKE_CXX_COMPILER=${CNC64_BUILD_MACHINE_CXX})
    endif()
    ExternalProject_Add(build_machine_programs
      SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/build_machine
      BINARY_DIR ${folder}
      PREFIX ${folder}/external
      CMAKE_ARGS ${arguments}
      # The sub-build decides itself what is out of date.
      BUILD_ALWAYS TRUE
      BUILD_BYPRODUCTS ${folder}/make_samples${suffix} ${folder}/make_man_page${suffix}
      INSTALL_COMMAND ""
      USES_TERMINAL_CONFIGURE FALSE
      USES_TERMINAL_BUILD FALSE)
  endif()
  set(CNC64_${name}_COMMAND ${folder}/${name}${suffix} PARENT_SCOPE)
  set(CNC64_${name}_DEPENDS build_machine_programs ${folder}/${name}${suffix} PARENT_SCOPE)
endfunction()
