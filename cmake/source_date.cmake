# CNC64_EPOCH: the time stamp, in seconds since 1970, of every file in the
# packages and of the Debian changelog, so that the same source gives the
# same package bytes wherever and whenever it is built. The first of:
#   CNC64_SOURCE_DATE_EPOCH    given when configuring;
#   SOURCE_DATE_EPOCH          from the environment (reproducible-builds.org);
#   packaging/source_date_epoch  where it holds a number: a source tarball's
#                              (the `source` package preset writes it, and
#                              git archive fills it in, being export-subst in
#                              .gitattributes); in a git checkout it holds
#                              git's placeholder instead;
#   the time of the last commit, in a git work tree;
#   the modification time of the newest source file.
set(CNC64_SOURCE_DATE_EPOCH "" CACHE STRING
  "Seconds since 1970 given to every file in the packages (empty: SOURCE_DATE_EPOCH, the source tarball's date, the last commit or the newest source file)")

set(CNC64_EPOCH "")
set(CNC64_SOURCE_DATE_FILE ${PROJECT_SOURCE_DIR}/packaging/source_date_epoch)
if(NOT CNC64_SOURCE_DATE_EPOCH STREQUAL "")
  set(CNC64_EPOCH ${CNC64_SOURCE_DATE_EPOCH})
  set(CNC64_EPOCH_FROM "CNC64_SOURCE_DATE_EPOCH")
elseif(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(CNC64_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(CNC64_EPOCH_FROM "SOURCE_DATE_EPOCH")
endif()
if(CNC64_EPOCH STREQUAL "" AND EXISTS ${CNC64_SOURCE_DATE_FILE})
  file(STRINGS ${CNC64_SOURCE_DATE_FILE} CNC64_TARBALL_DATE LIMIT_COUNT 1)
  if(CNC64_TARBALL_DATE MATCHES "^[0-9]+$")
    set(CNC64_EPOCH ${CNC64_TARBALL_DATE})
    set(CNC64_EPOCH_FROM "packaging/source_date_epoch")
  endif()
endif()
if(CNC64_EPOCH STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only this tree's own history: not that of a repository it lies in.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE CNC64_GIT_TOP OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE CNC64_GIT_STATUS ERROR_QUIET)
    if(CNC64_GIT_STATUS EQUAL 0)
      file(REAL_PATH "${CNC64_GIT_TOP}" CNC64_GIT_TOP)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" CNC64_SOURCE_REAL)
    endif()
    if(CNC64_GIT_STATUS EQUAL 0 AND CNC64_GIT_TOP STREQUAL CNC64_SOURCE_REAL)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE CNC64_COMMIT_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE CNC64_GIT_STATUS ERROR_QUIET)
      if(CNC64_GIT_STATUS EQUAL 0 AND CNC64_COMMIT_TIME MATCHES "^[0-9]+$")
        set(CNC64_EPOCH ${CNC64_COMMIT_TIME})
        set(CNC64_EPOCH_FROM "the last commit")
      endif()
    endif()
  endif()
endif()
if(CNC64_EPOCH STREQUAL "")
  # The tracked files' folders and top files; not the build folders.
  set(CNC64_EPOCH 0)
  file(GLOB CNC64_TOP_ENTRIES LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/*)
  file(GLOB CNC64_DOT_ENTRIES LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/.*)
  foreach(entry IN LISTS CNC64_TOP_ENTRIES CNC64_DOT_ENTRIES)
    get_filename_component(name ${entry} NAME)
    if(name MATCHES "^(build|\\.git|\\.|\\.\\.)$" OR entry STREQUAL PROJECT_BINARY_DIR
       OR EXISTS ${entry}/CMakeCache.txt)
      continue()
    endif()
    if(IS_DIRECTORY ${entry})
      file(GLOB_RECURSE files ${entry}/*)
    else()
      set(files ${entry})
    endif()
    foreach(file IN LISTS files)
      file(TIMESTAMP ${file} time "%s" UTC)
      if(time GREATER CNC64_EPOCH)
        set(CNC64_EPOCH ${time})
      endif()
    endforeach()
  endforeach()
  set(CNC64_EPOCH_FROM "the newest source file")
endif()
message(STATUS "Package date: ${CNC64_EPOCH} (from ${CNC64_EPOCH_FROM})")
