# Shared build rules: compile flags and the helpers every folder uses to declare its library and tests.

add_library(zt_flags INTERFACE)
target_compile_options(zt_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
if(ZT_WERROR)
  target_compile_options(zt_flags INTERFACE -Werror)
endif()
if(ZT_SANITIZE STREQUAL "thread")
  # The data-race build of the unit tests. It cannot be combined with AddressSanitizer, and the
  # program itself is not built this way: GTK and WebKit are not instrumented.
  target_compile_options(zt_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zt_flags INTERFACE -fsanitize=thread)
elseif(ZT_SANITIZE)
  # No vptr check: WebKit's JavaScriptCore releases objects through libstdc++'s inline shared_ptr code
  # instantiated in our binary, and the check misreads those uninstrumented objects as bad types.
  target_compile_options(zt_flags INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(zt_flags INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(zt_flags INTERFACE ${PROJECT_SOURCE_DIR}/src)

# zt_library(NAME SOURCES a.cpp b.cpp DEPS zt_core other)
function(zt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC zt_flags ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# zt_test(NAME SOURCES a_test.cpp DEPS zt_x LABELS x11)
# Each test case runs as its own ctest entry; LABELS lets a group (x11, peer) run alone.
function(zt_test name)
  if(NOT ZT_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zt_flags ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(props ENVIRONMENT "ZT_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # No session bus but a dead one: without an address, libdbus (under SDL's audio start, GTK's
  # settings) forks to launch a bus from a process full of threads, and under the sanitizers such a
  # child can hang before its exec and the test with it. Tests that need a bus start their own.
  list(APPEND props ENVIRONMENT_MODIFICATION "DBUS_SESSION_BUS_ADDRESS=set:unix:path=/nonexistent/zt-no-session-bus")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  # X11 tests share one display (focus, the server's key map, floated devices): one at a time.
  if("x11" IN_LIST ARG_LABELS)
    list(APPEND props RESOURCE_LOCK x11_display)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
