# CLI11 and nlohmann-json are header-only Debian packages under /usr/include. A native build
# finds them there. A cross build must not search the host's /usr/include (its other headers
# are for the host), so the two folders are copied into a dedicated include folder of the build.
find_path(QXFLASH_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(QXFLASH_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT QXFLASH_CLI11_DIR OR NOT QXFLASH_NLOHMANN_DIR)
  message(FATAL_ERROR "CLI11 and nlohmann-json headers are needed: apt-get install "
                      "libcli11-dev nlohmann-json3-dev (scripts/install-deps)")
endif()

set(QXFLASH_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only-include)
if(CMAKE_CROSSCOMPILING)
  file(COPY ${QXFLASH_CLI11_DIR}/CLI DESTINATION ${QXFLASH_HEADER_ONLY_DIR})
  file(COPY ${QXFLASH_NLOHMANN_DIR}/nlohmann DESTINATION ${QXFLASH_HEADER_ONLY_DIR})
endif()

function(qxflash_header_only_deps target)
  if(CMAKE_CROSSCOMPILING)
    target_include_directories(${target} SYSTEM PUBLIC ${QXFLASH_HEADER_ONLY_DIR})
  endif()
endfunction()
