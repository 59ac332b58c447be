# libFuzzer targets: a clang build with -DHSW_FUZZ=ON (a build folder of its
# own, see scripts/test --fuzz). Everything in that build is compiled with
# coverage instrumentation and AddressSanitizer + UndefinedBehaviorSanitizer;
# only the fuzz targets and the libraries they link get built.
#
# hsw_fuzz(NAME SOURCES ... LIBS ...): one fuzzer, ${CMAKE_BINARY_DIR}/fuzz/NAME,
# defining LLVMFuzzerTestOneInput. Its seed corpus is the folder corpus/ beside
# the calling CMakeLists.txt (tests/fuzz/NAME/corpus/). Fuzz targets link
# static libraries only. Callers guard with if(COMMAND hsw_fuzz): the function
# exists only in the fuzz build.
option(HSW_FUZZ "Build the libFuzzer targets (clang only)" OFF)

if(HSW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HSW_FUZZ needs clang: configure a separate build folder with "
                        "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DHSW_FUZZ=ON")
  endif()
  if(HSW_SANITIZE AND NOT HSW_SANITIZE STREQUAL "address,undefined")
    message(FATAL_ERROR "HSW_FUZZ builds with address,undefined; HSW_SANITIZE=${HSW_SANITIZE} conflicts")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer
                      -fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/cmake/fuzz-ignore.txt)
  add_link_options(-fsanitize=address,undefined)

  # hsw_fuzz_all builds every fuzz target; targets.txt lists them for the
  # runner, one "NAME<TAB>CORPUS" a line.
  add_custom_target(hsw_fuzz_all)
  set(HSW_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz/targets.txt)
  file(WRITE ${HSW_FUZZ_LIST} "")

  function(hsw_fuzz name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT F_SOURCES)
      message(FATAL_ERROR "hsw_fuzz(${name}): SOURCES missing")
    endif()
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(hsw_fuzz_all ${name})
    file(APPEND ${HSW_FUZZ_LIST} "${name}\t${CMAKE_CURRENT_SOURCE_DIR}/corpus\n")
  endfunction()
endif()
