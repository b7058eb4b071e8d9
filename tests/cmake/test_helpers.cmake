# helper_add_test(<name> SOURCES ... LIBS ...)
# One GoogleTest executable, registered with ctest. Windows builds run it under
# Wine (the cross-compiling emulator) with the project's wineserver running.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  # Each build folder runs its tests in a Wine prefix of its own.
  set(TEST_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-exec --prefix ${TEST_WINEPREFIX}
      CACHE STRING "" FORCE)
  add_test(NAME wineserver_start COMMAND ${PROJECT_SOURCE_DIR}/scripts/wineserver-ctl --prefix ${TEST_WINEPREFIX} start)
  add_test(NAME wineserver_stop COMMAND ${PROJECT_SOURCE_DIR}/scripts/wineserver-ctl --prefix ${TEST_WINEPREFIX} stop)
  set_tests_properties(wineserver_start PROPERTIES FIXTURES_SETUP wineserver LABELS wine)
  set_tests_properties(wineserver_stop PROPERTIES FIXTURES_CLEANUP wineserver LABELS wine)
endif()

function(helper_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main project_options)
  # Shared test support ("support/...", "fakes/...") lives at the top of tests/.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(WIN32)
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED wineserver LABELS "wine;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES LABELS "native;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
