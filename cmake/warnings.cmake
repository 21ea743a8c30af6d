# cnc64_warnings: the warnings every target of the project is built with,
# errors where CNC64_WARNINGS_AS_ERRORS is on.
add_library(cnc64_warnings INTERFACE)
if(MSVC)
  target_compile_options(cnc64_warnings INTERFACE /W4)
  if(CNC64_WARNINGS_AS_ERRORS)
    target_compile_options(cnc64_warnings INTERFACE /WX)
  endif()
else()
  target_compile_options(cnc64_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
  if(CNC64_WARNINGS_AS_ERRORS)
    target_compile_options(cnc64_warnings INTERFACE -Werror)
  endif()
endif()
