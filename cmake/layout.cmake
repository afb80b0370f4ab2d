# SPDX-License-Identifier: Apache-2.0
# Where an installed copy keeps its files (GNU conventions; on Windows the
# DLLs stay beside mass11.exe). The command finds the module and the odt
# renderer relative to its own folder, so any prefix works.
set(CMAKE_INSTALL_DOCDIR share/doc/mass11-filter CACHE PATH "Documentation (README, samples)")
include(GNUInstallDirs)

if(WIN32)
  set(MASS11_INSTALL_PACKAGE_LIBDIR ${CMAKE_INSTALL_BINDIR})
else()
  # The module (loaded by path, with no versioned name) and the odt renderer,
  # in the package's own folder under the library folder.
  set(MASS11_INSTALL_PACKAGE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/mass11-filter)
endif()
# The headers in a folder of their own: the host libraries' names (tessik.h,
# norvale.h) are too generic for the top of the system's include folder.
set(MASS11_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/mass11filter)
set(MASS11_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Mass11Filter)
set(MASS11_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH MASS11_PACKAGE_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${MASS11_INSTALL_PACKAGE_LIBDIR})
file(RELATIVE_PATH MASS11_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR})
