# Libraries the node links, all from Debian packages (see scripts/install-deps).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system filesystem thread chrono date_time program_options)
find_package(PkgConfig REQUIRED)
# LevelDB through its shared library, which brings its own compression
# libraries; Debian's CMake package would ask for their development files.
find_path(LEVELDB_INCLUDE_DIR leveldb/db.h REQUIRED)
find_library(LEVELDB_LIBRARY NAMES leveldb REQUIRED)
add_library(LevelDB::LevelDB SHARED IMPORTED)
set_target_properties(LevelDB::LevelDB PROPERTIES
  IMPORTED_LOCATION "${LEVELDB_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${LEVELDB_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS LEVELDB_SHARED_LIBRARY)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(UNIVALUE REQUIRED IMPORTED_TARGET libunivalue)
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
# libevent's HTTP server and timers, with its pthreads support for worker threads.
pkg_check_modules(LIBEVENT REQUIRED IMPORTED_TARGET libevent libevent_pthreads)
