# Release builds with GCC compile every object for link-time optimisation as
# well (fat objects: tests and tools link them as before) and link the modules
# and the benchmarks that ask for it (hsw_lto) with it. HSW_LTO=OFF, or a
# sanitizer or fuzz build, leaves it out.
option(HSW_LTO "Link-time optimisation of modules and benchmarks in Release builds" ON)
set(HSW_LTO_ON FALSE)
if(HSW_LTO AND CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT HSW_SANITIZE AND NOT HSW_FUZZ)
  set(HSW_LTO_ON TRUE)
  add_compile_options(-flto=auto -ffat-lto-objects)
endif()
function(hsw_lto name)
  if(HSW_LTO_ON)
    target_link_options(${name} PRIVATE -flto=auto)
  endif()
endfunction()

# hsw_module(NAME LIBS...): a kernel module as a shared object in ${HSW_MODULE_DIR}.
# The module's code lives in static libraries (tests link them directly); the
# shared object only wraps them. Symbols stay hidden unless marked QK_EXPORT.
function(hsw_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  target_link_libraries(${name} PRIVATE ${M_LIBS} hsw_host)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${HSW_MODULE_DIR}
    BUILD_RPATH "$ORIGIN;${CMAKE_BINARY_DIR}/lib")
  # Keep a module's own calls inside the module; reject undefined symbols.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
  hsw_lto(${name})
endfunction()

# hsw_test(NAME SOURCES ... LIBS ... [LABELS ...]): one GoogleTest binary;
# every test case becomes a ctest test (listed when ctest runs).
function(hsw_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} hsw_test_main GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "HSW_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# The daemon's libraries in the order the program links them. A provider a
# test doubles is a library of its own (the call channel hswdpa_call, the L2
# agent's secure-MAC senders hsw_l2smac, the platform manager hsw_pfm, ...),
# so that the test links the double in its place, never both.
set(HSWDPA_LIBS hswdpa_core hsw_cdm hsw_portagent hsw_bdagent hsw_l2agent hsw_l2smac hswdpa_seams hsw_pfm
    hsw_fwagents hsw_tableagent hsw_framework hsw_codec hsw_aipc hswdpa_helper hswdpa_agents hswdpa_call)
# hsw_dpa_group(VAR [DOUBLES lib...] [WITHOUT lib...] [WITHOUT_SEAMS name...]):
# the daemon's libraries as one link group in VAR, the doubles first and the
# libraries WITHOUT names (the doubled providers') left out; WITHOUT_SEAMS
# names stand-ins (daemon/seams/<name>.cpp) the test doubles itself, left out
# of the seams' archive.
function(hsw_dpa_group var)
  cmake_parse_arguments(G "" "" "DOUBLES;WITHOUT;WITHOUT_SEAMS" ${ARGN})
  set(libs ${G_DOUBLES} ${HSWDPA_LIBS})
  if(G_WITHOUT)
    list(REMOVE_ITEM libs ${G_WITHOUT})
  endif()
  if(G_WITHOUT_SEAMS)
    list(JOIN G_WITHOUT_SEAMS "_" tag)
    set(seams hswdpa_seams_without_${tag})
    if(NOT TARGET ${seams})
      list(JOIN G_WITHOUT_SEAMS "|" names)
      add_library(${seams} STATIC
        "$<FILTER:$<TARGET_OBJECTS:hswdpa_seams_objects>,EXCLUDE,/(${names})[.]cpp[.]o$>")
      target_link_libraries(${seams} PUBLIC hswdpa_core hsw_framework hsw_aipc hsw_codec)
    endif()
    list(TRANSFORM libs REPLACE "^hswdpa_seams$" ${seams})
  endif()
  list(JOIN libs "," joined)
  set(${var} "$<LINK_GROUP:RESCAN,${joined}>" PARENT_SCOPE)
endfunction()
