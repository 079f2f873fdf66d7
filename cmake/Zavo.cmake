# Helpers shared by every folder's CMakeLists.txt.
#
# Include paths are rooted so that an include names its subsystem:
#   "server/world/Entity.h", "raknet/BitStream.h", "raknet/cat/EdwardsMath.h", "zavo/..." (include/).
set(ZAVO_ROOT ${CMAKE_SOURCE_DIR})

# zavo_library(<name> [DEPS <targets>...] [EXCLUDE <file names>...])
# One static library made of the .cpp files directly inside the calling folder.
function(zavo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${ZAVO_ROOT} ${ZAVO_ROOT}/libraries ${ZAVO_ROOT}/include)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ZAVO_ROOT} ${ZAVO_ROOT}/libraries ${ZAVO_ROOT}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# Under AddressSanitizer the script-mode server leaves the runtime's heap to the
# process exit; its leak reports are suppressed (tests/lsan.supp).
if(ZAVO_SANITIZE MATCHES "address")
  set(ZAVO_TEST_ENVIRONMENT ENVIRONMENT "LSAN_OPTIONS=suppressions=${ZAVO_ROOT}/tests/lsan.supp:print_suppressions=0")
endif()

# zavo_export_plugin_abi(<executable>)
# Plug-ins built from the headers in include/ refer to the type information of
# the server's entity classes (a dynamic_cast or typeid on an entity, or a
# sanitizer's type check): an executable that loads plug-ins exports the type
# information of its qor:: and zavo:: classes, and nothing else.
function(zavo_export_plugin_abi target)
  target_link_options(${target} PRIVATE "LINKER:--dynamic-list=${ZAVO_ROOT}/cmake/plugin-abi.list")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZAVO_ROOT}/cmake/plugin-abi.list)
endfunction()

# zavo_tests(LIBS <targets>... [MAIN <target>])
# Every *_test.cpp directly inside the calling folder becomes its own GoogleTest
# executable, so one broken test file never stops another folder's tests.
# MAIN replaces GoogleTest's main (the script tests run inside a live runtime).
# PROPERTIES are added to every test of the folder (a RESOURCE_LOCK, say).
function(zavo_tests)
  cmake_parse_arguments(ARG "" "MAIN" "LIBS;EXTRA;PROPERTIES" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    add_executable(${n} ${t} ${ARG_EXTRA})
    target_link_libraries(${n} PRIVATE ${ARG_LIBS} ${ARG_MAIN} GTest::gtest GTest::gmock)
    # Test programs load plug-in fixtures the way the server does.
    zavo_export_plugin_abi(${n})
    target_include_directories(${n} PRIVATE ${ZAVO_ROOT} ${ZAVO_ROOT}/libraries ${ZAVO_ROOT}/include ${ZAVO_ROOT}/tests)
    target_compile_definitions(${n} PRIVATE
      ZAVO_SOURCE_DIR="${ZAVO_ROOT}"
      ZAVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${n} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ${ZAVO_TEST_ENVIRONMENT} ${ARG_PROPERTIES})
  endforeach()
endfunction()

# zavo_benches(LIBS <targets>...)
# Every *_bench.cpp directly inside the calling folder becomes a Google Benchmark executable.
function(zavo_benches)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(b ${benches})
    get_filename_component(n ${b} NAME_WE)
    add_executable(${n} ${b})
    target_link_libraries(${n} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
    target_include_directories(${n} PRIVATE ${ZAVO_ROOT} ${ZAVO_ROOT}/libraries ${ZAVO_ROOT}/include)
  endforeach()
endfunction()

# zavo_dotnet(<build|publish|pack> PROJECT <csproj or slnx> PRODUCTS <files>... WORK <dir>
#             [SOURCE <package folder>] [DEPENDS <files>...] [ARGS <arguments>...])
# Runs the installed .NET SDK on a project, its intermediate files under WORK
# (the projects' Directory.Build.props read ZavoObj), so the build leaves
# nothing in the sources. The restore asks only the local package folder
# SOURCE (WORK when none is given): the build needs no network, and no build
# server is left running afterwards. PRODUCTS are the files it makes.
function(zavo_dotnet verb)
  cmake_parse_arguments(ARG "" "PROJECT;WORK;SOURCE" "PRODUCTS;DEPENDS;ARGS" ${ARGN})
  if(NOT ARG_SOURCE)
    set(ARG_SOURCE ${ARG_WORK})
  endif()
  get_filename_component(name ${ARG_PROJECT} NAME_WE)
  add_custom_command(
    OUTPUT ${ARG_PRODUCTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_WORK} ${ARG_SOURCE}
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 DOTNET_CLI_USE_MSBUILD_SERVER=0
            ${DOTNET_EXECUTABLE} ${verb} ${ARG_PROJECT} -nologo -v:q -c Release -p:RestoreSources=${ARG_SOURCE}
            -nodeReuse:false -p:UseSharedCompilation=false -p:ZavoObj=${ARG_WORK} ${ARG_ARGS}
    # A product the SDK found up to date keeps its time: touch it so the step
    # does not run again.
    COMMAND ${CMAKE_COMMAND} -E touch ${ARG_PRODUCTS}
    DEPENDS ${ARG_DEPENDS}
    COMMENT "C# ${verb} of ${name}"
    VERBATIM)
endfunction()
