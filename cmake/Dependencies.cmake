# Every dependency comes from Debian's packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)

# The embedded JavaScript runtime: Debian's libnode (Node.js 18) with its V8
# headers under /usr/include/node, and the libuv it runs on.
pkg_check_modules(LIBUV REQUIRED IMPORTED_TARGET libuv)
find_path(NODE_INCLUDE_DIR node.h PATH_SUFFIXES node REQUIRED)
find_library(NODE_LIBRARY node REQUIRED)
add_library(Node::Node INTERFACE IMPORTED)
target_include_directories(Node::Node SYSTEM INTERFACE ${NODE_INCLUDE_DIR})
target_link_libraries(Node::Node INTERFACE ${NODE_LIBRARY} PkgConfig::LIBUV)

# cpprestsdk: only its JSON reader, for the managed-runtime host's files.
find_package(cpprestsdk REQUIRED)

