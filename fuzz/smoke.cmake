# The fuzz targets of targets.cmake as plain programs of the suite's own build: each
# target's entry with SmokeMain.cpp for its main, run as a CTest test on its seeds and a
# few thousand mutations of them, so that a target that cannot start fails the tests.
# The seed makers run once each as a setup test of their own.

set(SUITE_DIR ${CMAKE_SOURCE_DIR})
set(FUZZ_SEED_DIR ${CMAKE_BINARY_DIR}/fuzz-seeds)
add_library(fuzz_smoke_main STATIC ${SUITE_DIR}/fuzz/SmokeMain.cpp)

function(fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 FT "" "SEED_ENV" "SOURCES;IN_SUITE;LIBS;INCLUDES;SEEDS")
  if(FT_IN_SUITE)
    set(FT_SOURCES "")
  endif()
  add_executable(${name} ${SUITE_DIR}/fuzz/${name}.cpp ${FT_SOURCES})
  target_include_directories(${name} PRIVATE ${SUITE_DIR} ${SUITE_DIR}/fuzz ${FT_INCLUDES})
  target_link_libraries(${name} PRIVATE fuzz_smoke_main ${FT_IN_SUITE} ${FT_LIBS})

  set(_folders "")
  set(_fixtures "")
  foreach(_maker ${FT_SEEDS})
    get_filename_component(_stem ${_maker} NAME_WE)
    if(NOT TEST fuzz_seeds_${_stem})
      add_test(NAME fuzz_seeds_${_stem}
               COMMAND /usr/bin/python3 ${SUITE_DIR}/fuzz/${_maker} ${FUZZ_SEED_DIR}/${_stem})
      set_tests_properties(fuzz_seeds_${_stem} PROPERTIES FIXTURES_SETUP fuzz_seeds_${_stem} TIMEOUT 120)
    endif()
    list(APPEND _folders ${FUZZ_SEED_DIR}/${_stem})
    list(APPEND _fixtures fuzz_seeds_${_stem})
  endforeach()
  set(_env "UBSAN_OPTIONS=print_stacktrace=1"
      "LSAN_OPTIONS=suppressions=${SUITE_DIR}/tests/support/lsan.supp")
  if(FT_SEED_ENV)
    list(APPEND _folders ${FUZZ_SEED_DIR}/${name})
    list(APPEND _env "${FT_SEED_ENV}=${FUZZ_SEED_DIR}/${name}")
  endif()
  add_test(NAME ${name} COMMAND ${name} ${_folders})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT 300 LABELS fuzz)
  if(_fixtures)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${_fixtures}")
  endif()
endfunction()

include(${SUITE_DIR}/fuzz/targets.cmake)
