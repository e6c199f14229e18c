# vkt_library(<target> [SHARED] [DEPS <libs...>] [TEST_DEPS <libs...>])
#   One library per folder: every *.cpp of the folder except tests, benchmarks
#   and a main.cpp. Each <name>_test.cpp becomes the test program <name>_test.
#   SHARED makes it lib<target>.so: the framework folders are shared
#   libraries, so that a program and the plug-in it loads hold one copy of
#   each process-wide instance (broker client, runtime, stub registry,
#   message dialog). The fuzz build links everything statically.
function(vkt_library target)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_bench)\\.cpp$|/main\\.cpp$")
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT srcs)
    message(STATUS "${target}: no sources yet")
    return()
  endif()
  if(ARG_SHARED AND NOT VKT_FUZZ)
    add_library(${target} SHARED ${srcs} ${hdrs})
  else()
    add_library(${target} STATIC ${srcs} ${hdrs})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  vkt_folder_tests(${target} ${ARG_TEST_DEPS})
  vkt_folder_fuzzers(${target})
endfunction()

# vkt_folder_fuzzers(<lib>): one libFuzzer program per fuzz/<name>_fuzz.cpp.
function(vkt_folder_fuzzers lib)
  if(NOT VKT_FUZZ)
    return()
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(f ${fuzzers})
    get_filename_component(name ${f} NAME_WE)
    add_executable(${name} ${f})
    target_link_libraries(${name} PRIVATE ${lib} ${ARGN})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
  endforeach()
endfunction()

# vkt_folder_tests(<lib> [extra libs...]): one test program per *_test.cpp.
function(vkt_folder_tests lib)
  if(NOT VKT_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    add_executable(${name} ${t})
    target_link_libraries(${name} PRIVATE ${lib} ${ARGN} vkt_testing GTest::gtest)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()
