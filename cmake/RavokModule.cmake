# Helpers shared by every module's CMakeLists.txt.

# ravok_module(NAME SOURCES... [DEPENDS libs...])
# A static library of one source folder. Files named win*.cpp are built only for
# Windows, files named posix*.cpp only natively; everything else is portable.
function(ravok_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPENDS" ${ARGN})
  set(srcs)
  foreach(s IN LISTS M_SOURCES)
    get_filename_component(base ${s} NAME)
    if(base MATCHES "^win")
      if(WIN32)
        list(APPEND srcs ${s})
      endif()
    elseif(base MATCHES "^posix")
      if(NOT WIN32)
        list(APPEND srcs ${s})
      endif()
    else()
      list(APPEND srcs ${s})
    endif()
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(M_DEPENDS)
    target_link_libraries(${name} PUBLIC ${M_DEPENDS})
  endif()
endfunction()

# ravok_test(NAME SOURCES... [LIBS libs...] [LOCK resource [LOCKED_CASES filter]]
#            [PROPERTIES name value...])
# A GoogleTest program; every test case becomes one ctest test. Test cases
# sharing a LOCK (a port, the registry of the Wine prefix) never run at once.
# With LOCKED_CASES (a --gtest_filter pattern) only the cases it matches take
# the lock; the others run alongside anything. PROPERTIES are further ctest
# properties of every case (a fixture the cases need, say).
function(ravok_test name)
  cmake_parse_arguments(T "" "LOCK;LOCKED_CASES" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ravok_testsupport GTest::gtest_main)
  set(props TIMEOUT 300 ${T_PROPERTIES})
  set(discover DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
  if(T_LOCK AND T_LOCKED_CASES)
    gtest_discover_tests(${name} ${discover} TEST_FILTER "${T_LOCKED_CASES}"
                         PROPERTIES ${props} RESOURCE_LOCK ${T_LOCK})
    gtest_discover_tests(${name} ${discover} TEST_FILTER "-${T_LOCKED_CASES}" PROPERTIES ${props})
    return()
  endif()
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${name} ${discover} PROPERTIES ${props})
endfunction()

# ravok_fuzzer(NAME SOURCES... [LIBS libs...])
function(ravok_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} ravok_testsupport)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
