# The fuzz targets of targets.cmake as plain programs of the suite's own build: each
# target made by program.cmake, as in the libFuzzer build, with SmokeMain.cpp for its
# main, run as a CTest test on its seeds and a few thousand mutations of them, so that
# a target that cannot start fails the tests.
# The seed makers run once each as a setup test of their own.

set(SUITE_DIR ${CMAKE_SOURCE_DIR})
set(FUZZ_SEED_DIR ${CMAKE_BINARY_DIR}/fuzz-seeds)
add_library(fuzz_smoke_main STATIC ${SUITE_DIR}/fuzz/SmokeMain.cpp)

include(${SUITE_DIR}/fuzz/program.cmake)
function(fuzz_target name)
  fuzz_program(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE fuzz_smoke_main)
  cmake_parse_arguments(PARSE_ARGV 1 FT "" "SEED_ENV" "SOURCES;LIBS;INCLUDES;SEEDS")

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

# The libFuzzer project configures against the suite's build files as they are now: its
# targets are made by the same program.cmake from the same libraries, so this and the
# smoke programs' links stand for its build (which needs clang and is not run here).
add_test(NAME fuzz_build_configures
         COMMAND ${CMAKE_COMMAND} -S ${SUITE_DIR}/fuzz -B ${CMAKE_BINARY_DIR}/fuzz-configure -G ${CMAKE_GENERATOR}
                 -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
                 -DFUZZ_CONFIGURE_ONLY=ON)
set_tests_properties(fuzz_build_configures PROPERTIES TIMEOUT 300 LABELS fuzz)
