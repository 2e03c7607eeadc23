# Flags, static linking and the helpers every folder uses.
include(GoogleTest)

# The product is 32-bit Windows: every program and DLL must run alone, with no mingw DLLs beside it.
add_compile_options(-Wall -Wextra)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0501 WINVER=0x0501 UNICODE _UNICODE)
# select() sets sized for every socket the program holds (winsock2.h's default is 64).
add_compile_definitions(FD_SETSIZE=256)
add_link_options(-static -static-libgcc -static-libstdc++)

# The checkout's top; the 64-bit configuration (cmake/x64) sets it before including this file.
if(NOT PM_ROOT)
  set(PM_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
endif()
set(PM_CHECK_IMPORTS ${PM_ROOT}/cmake/check-imports.sh)

# Fails the build when a program or DLL imports a mingw runtime DLL (Wine exits with code 53 then).
function(pm_check_imports target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh ${PM_CHECK_IMPORTS} ${CMAKE_OBJDUMP} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# pm_add_library(name [SOURCES files...] [DEPS libs...]): the folder's *.cpp files (or the files
# named, for a folder that holds more than one library) as one static library.
function(pm_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(A_SOURCES)
    set(srcs ${A_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PM_ROOT})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# pm_add_executable(name SOURCES... [LIBS ...] [GUI]): a program, checked for runtime DLL imports.
function(pm_add_executable name)
  cmake_parse_arguments(A "GUI" "" "SOURCES;LIBS" ${ARGN})
  if(A_GUI)
    add_executable(${name} WIN32 ${A_SOURCES})
  else()
    add_executable(${name} ${A_SOURCES})
  endif()
  target_include_directories(${name} PRIVATE ${PM_ROOT})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  pm_check_imports(${name})
endfunction()

# Tests that use a fixed port take a lock named after it (port5037, port13806, ...): CTest's
# RESOURCE_LOCK orders the tests of this build, and cmake/port-locks.sh holds the machine-wide
# lock file /tmp/pm-portNNNN.lock while the test runs, so that builds side by side take turns. A
# test may wait up to PM_PORT_LOCK_WAIT seconds for another build; its TIMEOUT grows by as much,
# and its own limit is kept by the script from the moment it holds the locks.
set(PM_PORT_LOCKS_SCRIPT ${PM_ROOT}/cmake/port-locks.sh)
set(PM_PORT_LOCK_WAIT 900)

# Sets out_var to the port locks among the locks given (the others are this build's own).
function(pm_port_locks_of out_var)
  set(ports "")
  foreach(lock ${ARGN})
    if(lock MATCHES "^port[0-9]+$")
      list(APPEND ports ${lock})
    endif()
  endforeach()
  set(${out_var} "${ports}" PARENT_SCOPE)
endfunction()

# pm_add_test(name COMMAND cmd... [LOCKS ...] [TIMEOUT s] [PROPERTIES prop value...])
# A CTest entry that is not a GoogleTest case (a driver script, a tool's own tests). LOCKS as in
# pm_add_gtest; PROPERTIES are further test properties with single values.
function(pm_add_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "COMMAND;LOCKS;PROPERTIES" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 60)
  endif()
  pm_port_locks_of(ports ${A_LOCKS})
  if(ports)
    add_test(NAME ${name} COMMAND bash ${PM_PORT_LOCKS_SCRIPT} -w ${PM_PORT_LOCK_WAIT}
      -t ${A_TIMEOUT} ${ports} -- ${A_COMMAND})
    math(EXPR A_TIMEOUT "${A_TIMEOUT} + ${PM_PORT_LOCK_WAIT}")
  else()
    add_test(NAME ${name} COMMAND ${A_COMMAND})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} ${A_PROPERTIES})
  if(A_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${A_LOCKS}")
  endif()
endfunction()

# pm_add_gtest(name SOURCES... [LIBS ...] [LOCKS ...] [LABELS ...] [FIXTURES ...] [TIMEOUT s])
# One CTest entry per test case, discovered under Wine when ctest runs (named with PM_TEST_PREFIX,
# "x64." in the 64-bit configuration, in front). Tests that use a fixed port take LOCKS named after
# it (see PM_PORT_LOCKS_SCRIPT above). FIXTURES names CTest fixtures the tests require (for example
# "proxies", the real proxy peers).
function(pm_add_gtest name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LOCKS;LABELS;FIXTURES" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 60)
  endif()
  pm_port_locks_of(ports ${A_LOCKS})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PM_ROOT})
  target_link_libraries(${name} PRIVATE ${A_LIBS} gmock gtest_main)
  pm_check_imports(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_PREFIX "${PM_TEST_PREFIX}"
    PROPERTIES TIMEOUT ${A_TIMEOUT})
  # List-valued properties cannot pass through gtest_discover_tests (its arguments are flattened):
  # they are set on the discovered tests by a file CTest reads after the discovery.
  set(list_props "")
  foreach(pair "LOCKS;RESOURCE_LOCK" "FIXTURES;FIXTURES_REQUIRED" "LABELS;LABELS")
    list(GET pair 0 arg)
    list(GET pair 1 prop)
    if(A_${arg})
      string(APPEND list_props " ${prop} \"${A_${arg}}\"")
    endif()
  endforeach()
  # wine-run takes the port locks of the test it starts (never of the discovery run).
  if(ports)
    list(JOIN ports " " port_words)
    math(EXPR timeout "${A_TIMEOUT} + ${PM_PORT_LOCK_WAIT}")
    string(APPEND list_props " ENVIRONMENT_MODIFICATION \"PM_PORT_LOCKS=set:${port_words};"
      "PM_PORT_LOCK_LIMIT=set:${A_TIMEOUT}\" TIMEOUT ${timeout}")
  endif()
  if(list_props)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${file} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${list_props})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

# Tests run under Wine: CTest starts each test program through this wrapper.
# The 64-bit configuration runs its programs through the 32-bit build's wrapper, in its prefix.
if(PM_WINE_RUN)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PM_WINE_RUN})
else()
  set(PM_BUILD_DIR ${CMAKE_BINARY_DIR})
  configure_file(${PM_ROOT}/cmake/wine-env.sh.in ${CMAKE_BINARY_DIR}/wine-env.sh @ONLY)
  configure_file(${PM_ROOT}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

# pm_add_art(name TABLE table DIR dir HEADER file NAMESPACE ns): a target that makes the pictures
# of an art table (app/resources/make_art.py) below dir, and the header dir/file that gives
# tests their cell colours in namespace ns.
set(PM_MAKE_ART ${PM_ROOT}/app/resources/make_art.py)
find_program(PM_PYTHON python3 REQUIRED)
function(pm_add_art name)
  cmake_parse_arguments(A "" "TABLE;DIR;HEADER;NAMESPACE" "" ${ARGN})
  add_custom_command(OUTPUT ${A_DIR}/${A_HEADER}
    COMMAND ${PM_PYTHON} ${PM_MAKE_ART} ${A_TABLE} ${A_DIR} ${A_DIR}/${A_HEADER} ${A_NAMESPACE}
    DEPENDS ${A_TABLE} ${PM_MAKE_ART}
    VERBATIM)
  add_custom_target(${name} DEPENDS ${A_DIR}/${A_HEADER})
endfunction()

# pm_art_beside(target art dir [FOLDERS ...]): after each build, the folders that the art target
# makes in dir (image\ and resources\ unless named) are copied beside the target's file, where
# the program looks for them.
function(pm_art_beside target art dir)
  cmake_parse_arguments(A "" "" "FOLDERS" ${ARGN})
  if(NOT A_FOLDERS)
    set(A_FOLDERS image resources)
  endif()
  add_dependencies(${target} ${art})
  target_include_directories(${target} PRIVATE ${dir})
  foreach(sub ${A_FOLDERS})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/${sub}
      # Several programs of one folder copy into the same place while the build runs them side
      # by side; one copy at a time, or a copy can fail on files another is writing.
      COMMAND flock ${CMAKE_BINARY_DIR}/art-copy.lock
              ${CMAKE_COMMAND} -E copy_directory ${dir}/${sub} $<TARGET_FILE_DIR:${target}>/${sub}
      VERBATIM)
  endforeach()
endfunction()
