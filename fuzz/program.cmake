# A target of targets.cmake as a program, made alike by both builds (CMakeLists.txt here,
# smoke.cmake in the suite's test build): its entry, linked with the suite's libraries.
# The code under test comes from library targets only, never from a list of the suite's
# units, so the smoke programs the test build links prove the libFuzzer build's links.
# SOURCES may name test-support units only (under tests/ or fuzz/), which no library holds.
function(fuzz_program name)
  cmake_parse_arguments(PARSE_ARGV 1 FT "" "SEED_ENV" "SOURCES;LIBS;INCLUDES;SEEDS")
  if(FT_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "fuzz target ${name}: unknown arguments ${FT_UNPARSED_ARGUMENTS}")
  endif()
  set(_tests ${SUITE_DIR}/tests/)
  set(_fuzz ${SUITE_DIR}/fuzz/)
  foreach(_src IN LISTS FT_SOURCES)
    cmake_path(ABSOLUTE_PATH _src NORMALIZE)
    cmake_path(IS_PREFIX _tests "${_src}" NORMALIZE _in_tests)
    cmake_path(IS_PREFIX _fuzz "${_src}" NORMALIZE _in_fuzz)
    if(NOT _in_tests AND NOT _in_fuzz)
      message(FATAL_ERROR "fuzz target ${name}: ${_src} is a unit of the suite; link the library that holds it")
    endif()
  endforeach()
  foreach(_lib IN LISTS FT_LIBS)
    if(NOT TARGET ${_lib})
      message(FATAL_ERROR "fuzz target ${name}: ${_lib} is not a library target of the suite")
    endif()
    get_target_property(_type ${_lib} TYPE)
    if(NOT _type MATCHES "_LIBRARY$")
      message(FATAL_ERROR "fuzz target ${name}: ${_lib} is not a library (${_type})")
    endif()
  endforeach()
  add_executable(${name} ${SUITE_DIR}/fuzz/${name}.cpp ${FT_SOURCES})
  target_include_directories(${name} PRIVATE ${SUITE_DIR} ${SUITE_DIR}/fuzz ${FT_INCLUDES})
  target_link_libraries(${name} PRIVATE ${FT_LIBS})
endfunction()

