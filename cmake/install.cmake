# SPDX-License-Identifier: Apache-2.0
# cmake --install and the packages made from it (cpack): the command, the
# module, the host libraries, the header, pkg-config and CMake files for host
# writers, the manual pages, the README and the samples. See cmake/layout.cmake
# for where each goes.
#
# Components, one Debian package each: runtime (mass11-filter), dev
# (mass11-filter-dev), odt (mass11-filter-odt, so that the others do not
# pull in LibreOffice's libraries), pdf (mass11-filter-pdf: pango, cairo
# and the fonts) and python (python3-mass11filter, install-python.cmake). On
# Windows, one ZIP of everything.

set(MASS11_PACKAGE_MAINTAINER "mass11-filter developers <mass11-filter@example.org>"
    CACHE STRING "The packages' maintainer")

if(WIN32)
  set(MASS11_MODULE_FILE_NAME mass11filter.dll)
else()
  set(MASS11_MODULE_FILE_NAME libmass11filter.so)
endif()
set(MASS11_INSTALL_MODULE ${MASS11_INSTALL_PACKAGE_LIBDIR}/${MASS11_MODULE_FILE_NAME})

# --- Found at run time relative to the executable, for any prefix.
if(NOT WIN32)
  file(RELATIVE_PATH MASS11_LIBDIR_FROM_PACKAGE_LIBDIR
       ${CMAKE_INSTALL_PREFIX}/${MASS11_INSTALL_PACKAGE_LIBDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  string(REGEX REPLACE "/$" "" MASS11_LIBDIR_FROM_PACKAGE_LIBDIR ${MASS11_LIBDIR_FROM_PACKAGE_LIBDIR})
  # The module needs the host libraries, which are one folder up.
  set_target_properties(mass11filter PROPERTIES
    INSTALL_RPATH "$ORIGIN/${MASS11_LIBDIR_FROM_PACKAGE_LIBDIR}")
  if(TARGET mass11host_filter)
    target_compile_definitions(mass11host_filter PRIVATE
      MASS11_PACKAGE_LIBDIR_FROM_BINDIR="${MASS11_PACKAGE_LIBDIR_FROM_BINDIR}")
  endif()
  if(TARGET mass11)
    set_target_properties(mass11 PROPERTIES INSTALL_RPATH "$ORIGIN/${MASS11_LIBDIR_FROM_BINDIR}")
  endif()
  if(TARGET mass11odt)
    set_target_properties(mass11odt PROPERTIES
      INSTALL_RPATH "$ORIGIN/${MASS11_LIBDIR_FROM_PACKAGE_LIBDIR}")
  endif()
  if(TARGET mass11pdf)
    set_target_properties(mass11pdf PROPERTIES
      INSTALL_RPATH "$ORIGIN/${MASS11_LIBDIR_FROM_PACKAGE_LIBDIR}")
  endif()
endif()

# --- Programs and libraries.
if(TARGET mass11)
  install(TARGETS mass11 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
install(TARGETS mass11filter
  LIBRARY DESTINATION ${MASS11_INSTALL_PACKAGE_LIBDIR} COMPONENT runtime
  RUNTIME DESTINATION ${MASS11_INSTALL_PACKAGE_LIBDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
if(TARGET mass11odt)
  install(TARGETS mass11odt LIBRARY DESTINATION ${MASS11_INSTALL_PACKAGE_LIBDIR} COMPONENT odt)
endif()
if(TARGET mass11pdf)
  install(TARGETS mass11pdf LIBRARY DESTINATION ${MASS11_INSTALL_PACKAGE_LIBDIR} COMPONENT pdf)
endif()

# The header as a target of its own: hosts compile against it and load the
# module at run time.
add_library(mass11filter_header INTERFACE)
target_include_directories(mass11filter_header INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${MASS11_INSTALL_INCLUDEDIR}>)
set_target_properties(mass11filter_header PROPERTIES EXPORT_NAME header)
install(TARGETS tessik norvale mass11filter_header EXPORT Mass11FilterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES include/mass11filter.h module/hostlibs/tessik.h module/hostlibs/norvale.h
        module/hostlibs/hostlib_export.h DESTINATION ${MASS11_INSTALL_INCLUDEDIR} COMPONENT dev)

# --- For host writers: find_package(Mass11Filter CONFIG) and pkg-config.
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/Mass11FilterConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/Mass11FilterConfig.cmake
  INSTALL_DESTINATION ${MASS11_INSTALL_CMAKEDIR} PATH_VARS MASS11_INSTALL_MODULE)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/Mass11FilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(EXPORT Mass11FilterTargets NAMESPACE Mass11Filter:: DESTINATION ${MASS11_INSTALL_CMAKEDIR}
        COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/packaging/Mass11FilterConfig.cmake
        ${CMAKE_BINARY_DIR}/packaging/Mass11FilterConfigVersion.cmake
        DESTINATION ${MASS11_INSTALL_CMAKEDIR} COMPONENT dev)

# The prefix is known only when installing (cmake --install --prefix, cpack).
# The Windows ZIP unpacks anywhere: there it is found from the file's own place.
if(WIN32)
  file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${MASS11_INSTALL_PKGCONFIGDIR}
       ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" pc_to_prefix ${pc_to_prefix})
  set(MASS11_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  configure_file(packaging/mass11filter.pc.in ${CMAKE_BINARY_DIR}/packaging/mass11filter.pc @ONLY)
else()
  set(MASS11_PREFIX "@MASS11_PREFIX@")  # left for the install step
  configure_file(packaging/mass11filter.pc.in ${CMAKE_BINARY_DIR}/packaging/mass11filter.pc.in
                 @ONLY)
  install(CODE "
    set(MASS11_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(${CMAKE_BINARY_DIR}/packaging/mass11filter.pc.in
                   ${CMAKE_BINARY_DIR}/packaging/mass11filter.pc @ONLY)" COMPONENT dev)
endif()
install(FILES ${CMAKE_BINARY_DIR}/packaging/mass11filter.pc
        DESTINATION ${MASS11_INSTALL_PKGCONFIGDIR} COMPONENT dev)

# --- The service's systemd unit, shipped disabled (nothing enables it).
if(TARGET mass11service)
  set(MASS11_SERVE_EXECUTABLE ${CMAKE_INSTALL_FULL_BINDIR}/mass11)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/mass11-serve.service.in
                 ${CMAKE_BINARY_DIR}/packaging/mass11-serve.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/mass11-serve.service
          DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system COMPONENT runtime)
endif()

# --- Documentation. The project's README is written for its source tree
# (pictures in docs/, build paths); an installed copy gets a guide of its own.
if(WIN32)
  install(FILES packaging/README.installed.md DESTINATION . RENAME README.md COMPONENT runtime)
  install(FILES docs/host-interface.md DESTINATION doc COMPONENT dev)
  install(DIRECTORY samples/ DESTINATION samples COMPONENT runtime FILES_MATCHING PATTERN "*.m11")
else()
  install(FILES packaging/README.installed.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.md
          COMPONENT runtime)
  if(TARGET mass11service)
    install(FILES docs/service.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
  endif()
  install(FILES docs/host-interface.md
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mass11-filter-dev COMPONENT dev)
  install(DIRECTORY samples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/samples COMPONENT runtime
          FILES_MATCHING PATTERN "*.m11")
  # The media type, for the desktop: shared-mime-info's trigger takes it in.
  install(FILES packaging/mass11-filter.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/mime/packages
          COMPONENT runtime)

  # The minimal host, for host writers to start from.
  install(FILES packaging/example-host/host.c packaging/example-host/CMakeLists.txt
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mass11-filter-dev/examples COMPONENT dev)

  # The manual pages, compressed as man expects them. mass11(1) is written by
  # mass11-man, the command's own definitions (apps/cli/man_page.cpp), into the
  # roff of man/mass11.1.in; mass11filter(3) is plain roff.
  set(man ${CMAKE_BINARY_DIR}/man)
  set(MASS11_MAN_PACKAGE_LIBDIR ${CMAKE_INSTALL_PREFIX}/${MASS11_INSTALL_PACKAGE_LIBDIR})
  configure_file(man/mass11.1.in ${man}/mass11.1.in @ONLY)
  configure_file(man/mass11filter.3.in ${man}/mass11filter.3 @ONLY)
  set(pages)
  if(TARGET mass11-man)
    add_custom_command(OUTPUT ${man}/mass11.1
      COMMAND mass11-man ${man}/mass11.1.in ${man}/mass11.1
      DEPENDS mass11-man ${man}/mass11.1.in VERBATIM)
    list(APPEND pages ${man}/mass11.1)
    install(FILES ${man}/mass11.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  endif()
  list(APPEND pages ${man}/mass11filter.3)
  install(FILES ${man}/mass11filter.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)

  # What Debian asks of every package's documentation folder.
  configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
  list(APPEND pages ${CMAKE_BINARY_DIR}/packaging/changelog)
  set(compressed)
  foreach(page ${pages})
    add_custom_command(OUTPUT ${page}.gz COMMAND gzip -9nkf ${page} DEPENDS ${page} VERBATIM)
    list(APPEND compressed ${page}.gz)
  endforeach()
  add_custom_target(mass11_compressed_docs ALL DEPENDS ${compressed})
  set(components runtime dev)
  if(TARGET mass11odt)
    list(APPEND components odt)
  endif()
  if(TARGET mass11pdf)
    list(APPEND components pdf)
  endif()
  foreach(component ${components})
    set(package mass11-filter)
    if(NOT component STREQUAL runtime)
      set(package mass11-filter-${component})
    endif()
    install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
endif()

# --- Packages: cpack -G DEB in a native build, cpack -G ZIP in the Windows cross-build.
set(CPACK_PACKAGE_NAME mass11-filter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${MASS11_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converter and host interface for Mass 11 documents")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME mass11-filter-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev)
  if(TARGET mass11odt)
    list(APPEND CPACK_COMPONENTS_ALL odt)
  endif()
  if(TARGET mass11pdf)
    list(APPEND CPACK_COMPONENTS_ALL pdf)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The renderers' packages link the host library tessik, which another of
  # these packages holds: dpkg-shlibdeps finds it in the build, and the
  # renderers' packages depend on that package by name.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(dep "mass11-filter (= ${PROJECT_VERSION})")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME mass11-filter)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION text)
  # The host libraries' versioned names, for the packages that link them;
  # the module and the odt renderer are loaded by path and have none.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
  # docx and epub run the installed pandoc; the formats' own renderers come apart.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "mass11-filter-odt, mass11-filter-pdf, pandoc")
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"converter and filter module for Mass 11 documents
The mass11 command converts documents in the Mass 11 word-processing format
to text, HTML, Markdown, pandoc's JSON document tree or a trace of the
calls between host and filter, through the filter module, which host
applications load at run time. Also included
are the stand-in host libraries tessik and norvale that the module calls.")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME mass11-filter-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ${dep})
  # A host's pandoc tree (mass11 pandoc) goes on through pandoc.
  set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS pandoc)
  set(CPACK_DEBIAN_DEV_DESCRIPTION
"development files for hosts of the Mass 11 document filter
The C header of the filter module's binary interface, the link files of
the host libraries tessik and norvale, and pkg-config and CMake package
files that give the module's path for loading at run time.")

  set(CPACK_DEBIAN_ODT_PACKAGE_NAME mass11-filter-odt)
  set(CPACK_DEBIAN_ODT_PACKAGE_SECTION text)
  # Rows are measured in the fonts the pdf and LibreOffice draw them in.
  set(CPACK_DEBIAN_ODT_PACKAGE_DEPENDS "${dep}, fonts-liberation2")
  set(CPACK_DEBIAN_ODT_DESCRIPTION
"OpenDocument output for the mass11 command
The renderer that mass11 odt loads to write Mass 11 documents as
OpenDocument text packages, through librevenge, libodfgen and libzip,
with rows measured by pango as the PDF output sets them.")

  if(TARGET mass11filter_python)
    include(cmake/install-python.cmake)
  endif()

  set(CPACK_DEBIAN_PDF_PACKAGE_NAME mass11-filter-pdf)
  set(CPACK_DEBIAN_PDF_PACKAGE_SECTION text)
  # The fonts the page is set in are found through fontconfig at run time;
  # PDF/A output embeds the sRGB profile of icc-profiles-free.
  set(CPACK_DEBIAN_PDF_PACKAGE_DEPENDS "${dep}, fonts-liberation2, icc-profiles-free")
  set(CPACK_DEBIAN_PDF_DESCRIPTION
"PDF output for the mass11 command
The renderer that mass11 pdf loads to draw Mass 11 documents as PDF
pages, laid out by pango and written by cairo, with the Liberation fonts
embedded.")
endif()
include(CPack)

# A target whose RUNPATH changes at install is linked, by default, with the
# build tree's and a ':' after it, so that CMake may edit it in place: an
# empty entry, which the loader takes for the current folder (a libzip.so.4
# planted there would run). These are linked with their install RUNPATH
# instead, $ORIGIN-relative, and with the way from their build folder to the
# build tree's libraries added (harmless where installed: a folder of the
# installed tree); scripts/check-runpath checks every binary.
if(NOT WIN32)
  foreach(target mass11filter mass11 mass11odt mass11pdf mass11filter_python)
    if(TARGET ${target})
      get_target_property(install_rpath ${target} INSTALL_RPATH)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
      else()
        get_target_property(folder ${target} LIBRARY_OUTPUT_DIRECTORY)
      endif()
      if(install_rpath AND folder)
        file(RELATIVE_PATH way ${folder} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
        set(build_entry "$ORIGIN")
        if(way)
          set(build_entry "$ORIGIN/${way}")
        endif()
        if(NOT build_entry IN_LIST install_rpath)
          list(APPEND install_rpath "${build_entry}")
        endif()
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${install_rpath}"
                                                   BUILD_WITH_INSTALL_RPATH ON)
      endif()
    endif()
  endforeach()
endif()
