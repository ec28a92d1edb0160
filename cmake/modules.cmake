# A module is one folder of sources and one library. Folders are globbed so that a new file needs
# no edit here. A module names the modules it may use (DEPS) and the outside libraries it links
# (LIBS); it links only those, and the layering check (check_layering.cmake, run on every build)
# refuses an #include of a module that is not among its dependencies, direct or indirect. So a
# backwards include fails the build instead of passing unnoticed. ARCHITECTURE.md draws the map.
#
#   dbc_module(target DIR folder INCLUDE_ROOT dir [DEPS modules...] [LIBS libraries...])
#
# A folder with only headers becomes an INTERFACE library; a folder that does not exist yet is
# skipped, and modules that depend on it simply do not see it.
set_property(GLOBAL PROPERTY DBC_MODULES "")

# The names in ARGN that are targets of this build (a module that is not built, such as the
# window's in a build without it, drops out of everyone's dependencies).
function(dbc_existing_targets out)
  set(found)
  foreach(name IN LISTS ARGN)
    if(TARGET ${name})
      list(APPEND found ${name})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(dbc_module target)
  cmake_parse_arguments(M "" "DIR;INCLUDE_ROOT" "DEPS;LIBS" ${ARGN})
  set(dir ${M_INCLUDE_ROOT}/${M_DIR})
  if(NOT IS_DIRECTORY ${dir})
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${dir}/*.h)
  if(NOT sources AND NOT headers)
    return()
  endif()
  dbc_existing_targets(deps ${M_DEPS})
  if(sources)
    add_library(${target} STATIC ${sources} ${headers})
    target_include_directories(${target} PUBLIC ${M_INCLUDE_ROOT})
    target_link_libraries(${target} PUBLIC ${deps} ${M_LIBS})
  else()
    add_library(${target} INTERFACE ${headers})
    target_include_directories(${target} INTERFACE ${M_INCLUDE_ROOT})
    target_link_libraries(${target} INTERFACE ${deps} ${M_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY DBC_MODULES ${target})
  set_property(GLOBAL PROPERTY DBC_MODULE_DIR_${target} ${dir})
  set_property(GLOBAL PROPERTY DBC_MODULE_NAME_${target} ${M_DIR})
  set_property(GLOBAL PROPERTY DBC_MODULE_DEPS_${target} ${deps})
endfunction()

# A program's own folder (its sources, not a library) held to the same layering: it may include
# the modules it links, directly or not, and nothing else of ours. No module may include it.
#
#   dbc_layered_program(name DIR folder DEPS modules...)
function(dbc_layered_program name)
  cmake_parse_arguments(P "" "DIR" "DEPS" ${ARGN})
  dbc_existing_targets(deps ${P_DEPS})
  set_property(GLOBAL APPEND PROPERTY DBC_PROGRAMS ${name})
  set_property(GLOBAL PROPERTY DBC_MODULE_DIR_${name} ${P_DIR})
  set_property(GLOBAL PROPERTY DBC_MODULE_NAME_${name} ${name})
  set_property(GLOBAL PROPERTY DBC_MODULE_DEPS_${name} ${deps})
endfunction()

# Writes the map of every module (its folder, the include prefixes it may use) and adds the
# check that runs on every build. Call once, after every module has been declared.
function(dbc_layering_check)
  get_property(modules GLOBAL PROPERTY DBC_MODULES)
  set(map "")
  set(prefixes "")
  foreach(m IN LISTS modules)
    get_property(name GLOBAL PROPERTY DBC_MODULE_NAME_${m})
    list(APPEND prefixes ${name})
  endforeach()
  get_property(programs GLOBAL PROPERTY DBC_PROGRAMS)
  foreach(m IN LISTS modules programs)
    get_property(dir GLOBAL PROPERTY DBC_MODULE_DIR_${m})
    get_property(name GLOBAL PROPERTY DBC_MODULE_NAME_${m})
    # Everything reachable through DEPS, the module itself included.
    set(reach ${m})
    set(queue ${m})
    while(queue)
      list(POP_FRONT queue current)
      get_property(deps GLOBAL PROPERTY DBC_MODULE_DEPS_${current})
      foreach(d IN LISTS deps)
        if(NOT d IN_LIST reach)
          list(APPEND reach ${d})
          list(APPEND queue ${d})
        endif()
      endforeach()
    endwhile()
    set(allowed "")
    foreach(r IN LISTS reach)
      get_property(rname GLOBAL PROPERTY DBC_MODULE_NAME_${r})
      list(APPEND allowed ${rname})
    endforeach()
    string(REPLACE ";" "," allowed_text "${allowed}")
    string(APPEND map "${name}|${dir}|${allowed_text}\n")
  endforeach()
  string(REPLACE ";" "," prefixes_text "${prefixes}")
  file(WRITE ${CMAKE_BINARY_DIR}/layering_map.txt "${prefixes_text}\n${map}")
  add_custom_target(check_layering ALL
    COMMAND ${CMAKE_COMMAND} -DMAP=${CMAKE_BINARY_DIR}/layering_map.txt -P ${PROJECT_SOURCE_DIR}/cmake/check_layering.cmake
    COMMENT "Checking that every #include points down the layers"
    VERBATIM)
endfunction()

# Every *_test.cpp in a folder becomes its own test program. A file that mentions
# DBC_TSAN_SUITE is also part of the ThreadSanitizer run (label "tsan"); in a ThreadSanitizer
# build only those are built.
function(dbc_tests dir)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  foreach(file IN LISTS tests)
    get_filename_component(name ${file} NAME_WE)
    file(READ ${file} content)
    string(FIND "${content}" "DBC_TSAN_SUITE" tsan_pos)
    if(DBC_SANITIZE STREQUAL "thread" AND tsan_pos EQUAL -1)
      continue()
    endif()
    dbc_existing_targets(libs ${T_LIBS})
    add_executable(${name} ${file})
    target_link_libraries(${name} PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${name} PRIVATE DBC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" DBC_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # One label per program: a list would be split apart on its way through gtest_discover_tests.
    set(label unit)
    if(NOT tsan_pos EQUAL -1)
      set(label tsan)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label} TIMEOUT 300)
  endforeach()
endfunction()
