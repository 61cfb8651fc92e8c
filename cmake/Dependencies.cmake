# nlohmann/json: the settings document is JSON with insertion-ordered objects.
if(CMAKE_CROSSCOMPILING)
  # The package's CMake target adds -I/usr/include, which would pull the host's
  # C library headers into a cross build. Give the cross build a private
  # include directory that holds only the nlohmann headers.
  find_path(QEL_NLOHMANN_HEADER nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(_qel_json_dir ${CMAKE_BINARY_DIR}/third_party_include)
  file(COPY ${QEL_NLOHMANN_HEADER}/nlohmann DESTINATION ${_qel_json_dir})
  add_library(qel_nlohmann_json INTERFACE)
  target_include_directories(qel_nlohmann_json SYSTEM INTERFACE $<BUILD_INTERFACE:${_qel_json_dir}>)
  set(QEL_JSON_TARGET qel_nlohmann_json)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  set(QEL_JSON_TARGET nlohmann_json::nlohmann_json)
endif()

# CLI11: the argument parser of the qel-sync tool; header-only.
if(CMAKE_CROSSCOMPILING)
  # As for nlohmann: only the CLI11 headers, not the host's /usr/include.
  find_path(QEL_CLI11_HEADER CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(_qel_cli11_dir ${CMAKE_BINARY_DIR}/third_party_include_cli11)
  file(COPY ${QEL_CLI11_HEADER}/CLI DESTINATION ${_qel_cli11_dir})
  add_library(qel_cli11 INTERFACE)
  target_include_directories(qel_cli11 SYSTEM INTERFACE $<BUILD_INTERFACE:${_qel_cli11_dir}>)
  set(QEL_CLI11_TARGET qel_cli11)
else()
  find_package(CLI11 2.1 REQUIRED)
  set(QEL_CLI11_TARGET CLI11::CLI11)
endif()

if(QEL_BUILD_TESTS)
  if(QEL_GTEST_FROM_SOURCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()

if(QEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

find_package(Threads REQUIRED)
