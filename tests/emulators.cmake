# What the tests of a cross build need from the way the target's programs
# are run (included by tests/CMakeLists.txt with `emulator`, the name of the
# emulator's program): adds to CNC64_TEST_ENVIRONMENT.
#
# The tests that fail through a fault of that way itself, not of the code,
# are named with the reason in CNC64_SKIP_TESTS (read by
# support/unit_test_main.cpp and by the end-to-end harness) and reported as
# skipped.
set(skips "")

if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "/ld-linux[^/;]*(;|$)")
  # The target's dynamic loader started by hand (cmake/i686-linux-gnu.cmake).
  list(APPEND skips
    "PosixConsoleTest.CodeOffsetsLieWithinTheExecutable: a program started through its dynamic loader sees the loader as /proc/self/exe, whose size the test compares the offset with")
endif()

if(emulator MATCHES "^qemu-")
  set(no_last_signal "qemu-user (7.2) cannot deliver the target's last real-time signal (SIGRTMAX): kill and raise give EINVAL, so the test's interruption by it never comes")
  list(APPEND skips
    "PosixTerminalConsoleTest.OwnsTheConsoleOnlyAsTheLeaderOfItsTerminalsSession: qemu-user (7.2) answers tcgetsid (the TIOCGSID request) with success without storing the session, so no program under it can tell that it leads its terminal's session"
    "PosixTerminalConsoleTest.InterruptionsEndTheProgramWithTheTerminalPutBack: ${no_last_signal}"
    "PosixTerminalConsoleTest.AHeldInterruptionWaitsForTheRelease: ${no_last_signal}")
endif()

# A big-endian C library cannot read the build machine's little-endian
# locale files: the C.UTF-8 locale is made for it (localedef, with the
# locale sources of the locales package) and found through LOCPATH, which
# qemu-user sets for the target's programs alone (QEMU_SET_ENV), not for
# the build machine's (tmux, Python).
if(emulator MATCHES "^qemu-" AND CMAKE_CXX_BYTE_ORDER STREQUAL "BIG_ENDIAN")
  find_program(CNC64_LOCALEDEF localedef)
  if(CNC64_LOCALEDEF AND EXISTS /usr/share/i18n/locales/C AND EXISTS /usr/share/i18n/charmaps/UTF-8.gz)
    set(locales ${CMAKE_CURRENT_BINARY_DIR}/big-endian-locales)
    add_custom_command(OUTPUT ${locales}/C.UTF-8/LC_CTYPE
      COMMAND ${CMAKE_COMMAND} -E make_directory ${locales}
      COMMAND ${CNC64_LOCALEDEF} --big-endian -i C -f UTF-8 ${locales}/C.UTF-8
      COMMENT "Making the big-endian C.UTF-8 locale for the emulated tests"
      VERBATIM)
    add_custom_target(big_endian_locale ALL DEPENDS ${locales}/C.UTF-8/LC_CTYPE)
    list(APPEND CNC64_TEST_ENVIRONMENT "QEMU_SET_ENV=LOCPATH=${locales}")
  else()
    message(STATUS "No localedef or no locale sources (the locales package): the tests "
      "that need the C.UTF-8 locale are skipped under the emulator")
    # The unit tests of the locale's glyphs skip themselves where the
    # locale cannot be loaded.
    list(APPEND skips "test_map_cleaners.ScreenTest.test_name_with_control_codes_shows_glyphs: no C.UTF-8 locale for the big-endian C library (localedef and the locales package make one)")
  endif()
endif()

list(JOIN skips "|" skips)
list(APPEND CNC64_TEST_ENVIRONMENT "CNC64_SKIP_TESTS=${skips}")
