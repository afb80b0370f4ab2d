# SPDX-License-Identifier: Apache-2.0
# Cross-building for Windows: the header-only libraries the reference host and
# the command use (Debian's nlohmann-json and CLI11) are found through a small
# prefix inside the build that holds only their headers and package files, so
# the cross compiler never sees the build machine's other system headers.
set(MASS11_CROSS_PREFIX ${CMAKE_BINARY_DIR}/cross-headers)

function(mass11_cross_header_only package header_dir)
  set(config_dir /usr/share/cmake/${package})
  if(NOT EXISTS ${config_dir} OR NOT EXISTS /usr/include/${header_dir})
    return()
  endif()
  file(MAKE_DIRECTORY ${MASS11_CROSS_PREFIX}/include ${MASS11_CROSS_PREFIX}/share/cmake)
  if(NOT EXISTS ${MASS11_CROSS_PREFIX}/include/${header_dir})
    file(CREATE_LINK /usr/include/${header_dir} ${MASS11_CROSS_PREFIX}/include/${header_dir}
         SYMBOLIC)
  endif()
  # The package files locate the headers relative to themselves.
  file(COPY ${config_dir} DESTINATION ${MASS11_CROSS_PREFIX}/share/cmake)
  set(${package}_DIR ${MASS11_CROSS_PREFIX}/share/cmake/${package} CACHE PATH
      "${package} for the cross build" FORCE)
endfunction()

mass11_cross_header_only(nlohmann_json nlohmann)
mass11_cross_header_only(CLI11 CLI)
