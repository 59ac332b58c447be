# Release builds with GCC compile every object for link-time optimisation as
# well as to machine code (fat objects). GCC's linker plugin optimises every
# link that takes such objects across them, whether the link asks for it or
# not: the modules, the benchmarks, hswhost, the tools and the tests alike
# (a link given -fno-lto would take the machine code instead). hsw_lto names
# the links that rely on it, and keeps them optimised where the plugin is not
# used. HSW_LTO=OFF, or a sanitizer or fuzz build, leaves it out.
option(HSW_LTO "Link-time optimisation of Release builds with GCC" ON)
set(HSW_LTO_ON FALSE)
if(HSW_LTO AND CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT HSW_SANITIZE AND NOT HSW_FUZZ)
  set(HSW_LTO_ON TRUE)
  add_compile_options(-flto=auto -ffat-lto-objects)
endif()
# Release builds call the functions of other shared objects (the host's calls
# from the modules, the benchmarks and hswhost) through their GOT entries, with
# no jump through a PLT stub on the way.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_compile_options(-fno-plt)
endif()
function(hsw_lto name)
  if(HSW_LTO_ON)
    target_link_options(${name} PRIVATE -flto=auto)
  endif()
endfunction()

# Links take the most memory of a build's steps when many run at once (a
# link of a sanitizer build's test, debug information and the test listing
# after it, takes up to about a gigabyte): Ninja runs at most HSW_LINK_JOBS
# of them at a time, in its pool "link", whatever its -j. 0 sizes the pool
# from the memory available when the build folder is configured, one link per
# 2 GiB; scripts/test sets it for a build that shares the machine with tests.
set(HSW_LINK_JOBS 0 CACHE STRING "Links at once (0: one per 2 GiB of memory available at configure time)")
if(HSW_LINK_JOBS GREATER 0)
  set(_hsw_links ${HSW_LINK_JOBS})
else()
  cmake_host_system_information(RESULT _hsw_mib QUERY AVAILABLE_PHYSICAL_MEMORY)
  math(EXPR _hsw_links "${_hsw_mib} / 2048")
  if(_hsw_links LESS 1)
    set(_hsw_links 1)
  endif()
endif()
set_property(GLOBAL PROPERTY JOB_POOLS link=${_hsw_links})
message(STATUS "Links at once: ${_hsw_links}")
# The programs, tests and shared objects go in the pool; archives (quick,
# little memory) do not. Set once the whole tree has been read.
function(_hsw_link_pool dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      set_property(TARGET ${t} PROPERTY JOB_POOL_LINK link)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    _hsw_link_pool(${d})
  endforeach()
endfunction()
cmake_language(DEFER CALL _hsw_link_pool ${CMAKE_SOURCE_DIR})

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

# hsw_test(NAME SOURCES ... LIBS ... [LABELS ...] [MEMORY MIB]
#          [MEMORY_CASES REGEX=MIB ...]): one GoogleTest binary; every test
# case becomes a ctest test (listed when ctest runs).
# MEMORY: what one case holds at its peak in the plain build (its hosts,
# daemons, captures and peers), in MiB; a system test (tests/system) is
# given 512 when it names none. MEMORY_CASES: the cases whose name matches
# REGEX hold MIB instead (the first match wins). ctest gives it as the
# resource "mem" (one slot a MiB), which scripts/test sizes from the memory
# the machine has, so that the cases running at once fit in it; ctest run
# without a resource file ignores it.
function(hsw_test name)
  cmake_parse_arguments(T "RUN_SERIAL" "TIMEOUT;RESOURCE_LOCK;MEMORY" "SOURCES;LIBS;LABELS;MEMORY_CASES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} hsw_test_main GTest::gtest GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "HSW_BUILD_DIR=${CMAKE_BINARY_DIR}")
  # No COST: ctest takes a test's time from its cost file only where the
  # test has none, and scripts/test seeds a new build folder's cost file
  # with the times of a recorded run (tests/ctest-times.txt).
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(NOT T_MEMORY AND CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/system(/|$)")
    set(T_MEMORY 512)
  endif()
  # A second RESOURCE_GROUPS on a test adds a group: with MEMORY_CASES the
  # file below sets every case's one group.
  if(T_MEMORY AND NOT T_MEMORY_CASES)
    list(APPEND props RESOURCE_GROUPS "mem:${T_MEMORY}")
  endif()
  # The build lists each binary's tests once it is linked (ninja lists many at
  # a time; ctest would list them one after another before the first test).
  # A ThreadSanitizer binary may need setarch to start: ctest lists those.
  if(HSW_SANITIZE MATCHES "thread")
    set(discovery PRE_TEST)
  else()
    set(discovery POST_BUILD)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE ${discovery} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  # The labels go on in a file ctest reads after the discovered tests: a list
  # given in PROPERTIES above reaches set_tests_properties split into
  # name/value pairs, so a second label would become a property name.
  # The cases of MEMORY_CASES get their figure the same way, after discovery.
  if(T_MEMORY_CASES)
    set(mem_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_memory.cmake")
    set(body "foreach(t IN LISTS ${name}_TESTS)\n  set(done FALSE)\n")
    foreach(c ${T_MEMORY_CASES})
      if(NOT c MATCHES "^(.+)=([0-9]+)$")
        message(FATAL_ERROR "hsw_test(${name}): MEMORY_CASES wants REGEX=MIB, not '${c}'")
      endif()
      string(APPEND body "  if(NOT done AND t MATCHES \"${CMAKE_MATCH_1}\")\n"
                         "    set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_GROUPS \"mem:${CMAKE_MATCH_2}\")\n"
                         "    set(done TRUE)\n  endif()\n")
    endforeach()
    if(T_MEMORY)
      string(APPEND body "  if(NOT done)\n"
                         "    set_tests_properties(\"\${t}\" PROPERTIES RESOURCE_GROUPS \"mem:${T_MEMORY}\")\n"
                         "  endif()\n")
    endif()
    string(APPEND body "endforeach()\n")
    file(WRITE "${mem_file}" "${body}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${mem_file}")
  endif()
  if(T_LABELS)
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_file}"
         "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
endfunction()

# The daemon's libraries in the order the program links them. A provider a
# test doubles is a library of its own (the call channel hsw_callchan, the L2
# agent's secure-MAC senders hsw_l2smac, the platform manager hsw_pfm, ...),
# so that the test links the double in its place, never both.
set(HSWDPA_LIBS hswdpa_core hsw_opflexagent hsw_opflexapi hsw_opflexsdk hsw_opflexfw hsw_cdm hsw_portagent hsw_bdagent hsw_l2agent hsw_l2smac hswdpa_seams hsw_pfm
    hsw_fwagents hsw_tableagent hsw_fwplatform hsw_framework hsw_codec hsw_flowrec hsw_flowexp hsw_aipc hswdpa_helper hswdpa_tables hswdpa_fwcalls hswdpa_agents hswdpa_cdm_tables hsw_callchan hsw_lacp)
# A daemon library built from an object library of the same sources
# (NAME_objects), so that a test can link it without some of its files:
# hsw_dpa_objects_library(NAME SOURCES... DEPS...).
function(hsw_dpa_objects_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name}_objects OBJECT ${L_SOURCES})
  target_link_libraries(${name}_objects PUBLIC ${L_DEPS})
  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name} PUBLIC ${L_DEPS})
  set_property(GLOBAL PROPERTY HSW_DPA_DEPS_${name} ${L_DEPS})
endfunction()
# The library LIB without the files NAMES (their base names): its name in OUT.
function(hsw_dpa_without out lib)
  list(JOIN ARGN "_" tag)
  string(LENGTH "${tag}" tag_len)
  if(tag_len GREATER 80)
    string(MD5 tag "${tag}")
  endif()
  set(variant ${lib}_without_${tag})
  if(NOT TARGET ${variant})
    list(JOIN ARGN "|" names)
    get_property(deps GLOBAL PROPERTY HSW_DPA_DEPS_${lib})
    add_library(${variant} STATIC "$<FILTER:$<TARGET_OBJECTS:${lib}_objects>,EXCLUDE,/(${names})[.]cpp[.]o$>")
    target_link_libraries(${variant} PUBLIC ${deps})
    target_include_directories(${variant} PUBLIC $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
  set(${out} ${variant} PARENT_SCOPE)
endfunction()
# hsw_dpa_group(VAR [DOUBLES lib...] [WITHOUT lib...] [WITHOUT_SEAMS name...]
#               [WITHOUT_PORTAGENT name...] [WITHOUT_OPFLEXAGENT name...]): the daemon's libraries as one link
# group in VAR, the doubles first and the libraries WITHOUT names (the doubled
# providers') left out. WITHOUT_SEAMS names files of the seams' archive (the
# stand-ins of daemon/seams/ and the agents built into it) and
# WITHOUT_PORTAGENT files of the port agent's and WITHOUT_OPFLEXAGENT files
# of the OpFlex policy agent's that the test doubles itself, every function
# of them: they are left out of those archives.
function(hsw_dpa_group var)
  cmake_parse_arguments(G "" "" "DOUBLES;WITHOUT;WITHOUT_SEAMS;WITHOUT_PORTAGENT;WITHOUT_OPFLEXAGENT" ${ARGN})
  set(libs ${G_DOUBLES} ${HSWDPA_LIBS})
  if(G_WITHOUT)
    list(REMOVE_ITEM libs ${G_WITHOUT})
  endif()
  if(G_WITHOUT_SEAMS)
    hsw_dpa_without(seams hswdpa_seams ${G_WITHOUT_SEAMS})
    list(TRANSFORM libs REPLACE "^hswdpa_seams$" ${seams})
  endif()
  if(G_WITHOUT_PORTAGENT)
    hsw_dpa_without(portagent hsw_portagent ${G_WITHOUT_PORTAGENT})
    list(TRANSFORM libs REPLACE "^hsw_portagent$" ${portagent})
  endif()
  if(G_WITHOUT_OPFLEXAGENT)
    hsw_dpa_without(opflexagent hsw_opflexagent ${G_WITHOUT_OPFLEXAGENT})
    list(TRANSFORM libs REPLACE "^hsw_opflexagent$" ${opflexagent})
  endif()
  list(JOIN libs "," joined)
  set(${var} "$<LINK_GROUP:RESCAN,${joined}>" PARENT_SCOPE)
endfunction()
