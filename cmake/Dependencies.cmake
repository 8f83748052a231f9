# Libraries the node links, all from Debian packages (see scripts/install-deps).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS system filesystem thread chrono date_time program_options)
find_package(PkgConfig REQUIRED)
