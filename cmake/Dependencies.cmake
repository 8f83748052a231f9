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
# ZeroMQ's C interface for the notification publishers.
pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET libzmq)
# Berkeley DB 5.3's C++ interface for the wallet file (Debian ships no pkg-config file).
find_path(BDB_INCLUDE_DIR db_cxx.h REQUIRED)
find_library(BDB_CXX_LIBRARY NAMES db_cxx-5.3 db_cxx REQUIRED)
file(STRINGS "${BDB_INCLUDE_DIR}/db.h" BDB_VERSION_LINES REGEX "^#define[ \t]+DB_VERSION_M(AJOR|INOR)[ \t]")
string(REGEX REPLACE ".*DB_VERSION_MAJOR[ \t]+([0-9]+).*" "\\1" BDB_VERSION_MAJOR "${BDB_VERSION_LINES}")
string(REGEX REPLACE ".*DB_VERSION_MINOR[ \t]+([0-9]+).*" "\\1" BDB_VERSION_MINOR "${BDB_VERSION_LINES}")
if(NOT "${BDB_VERSION_MAJOR}.${BDB_VERSION_MINOR}" STREQUAL "5.3")
  message(FATAL_ERROR "Berkeley DB 5.3 is required, found ${BDB_VERSION_MAJOR}.${BDB_VERSION_MINOR} in ${BDB_INCLUDE_DIR}")
endif()
add_library(BerkeleyDB::CXX UNKNOWN IMPORTED)
set_target_properties(BerkeleyDB::CXX PROPERTIES
  IMPORTED_LOCATION "${BDB_CXX_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${BDB_INCLUDE_DIR}")
