# SPDX-License-Identifier: Apache-2.0
# The Python package's place in an installed copy and its Debian package,
# python3-mass11filter (included by install.cmake when the package is built).
#
# Installed, the package lives where Debian keeps its Python modules; the
# extension finds the module and the renderers in the package library folder,
# relative to its own, and the host libraries in the library folder. In a
# wheel (MASS11_PYTHON_WHEEL, set by apps/python/setup.py for pip) they all lie
# beside the extension instead.
option(MASS11_PYTHON_WHEEL "Install the Python package as pip's wheel holds it: one folder" OFF)
if(MASS11_PYTHON_WHEEL)
  set(MASS11_INSTALL_PYTHONDIR . CACHE PATH "Where the Python package folder goes")
else()
  set(MASS11_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE PATH
      "Where the Python package folder goes")
endif()
set(pydir ${MASS11_INSTALL_PYTHONDIR}/mass11filter)

if(MASS11_PYTHON_WHEEL)
  set_target_properties(mass11filter_python mass11filter PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS mass11filter tessik norvale LIBRARY DESTINATION ${pydir} COMPONENT python
          NAMELINK_SKIP)
  foreach(renderer mass11odt mass11pdf)
    if(TARGET ${renderer})
      set_target_properties(${renderer} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${renderer} LIBRARY DESTINATION ${pydir} COMPONENT python)
    endif()
  endforeach()
  # docx hands pandoc the reference document, found beside the libraries.
  if(TARGET mass11-reference-documents)
    install(FILES ${CMAKE_BINARY_DIR}/bin/mass11-reference.docx
            ${CMAKE_BINARY_DIR}/bin/mass11-reference.odt DESTINATION ${pydir} COMPONENT python)
  endif()
else()
  file(RELATIVE_PATH from_pydir_to_package ${CMAKE_INSTALL_PREFIX}/${pydir}
       ${CMAKE_INSTALL_PREFIX}/${MASS11_INSTALL_PACKAGE_LIBDIR})
  file(RELATIVE_PATH from_pydir_to_libdir ${CMAKE_INSTALL_PREFIX}/${pydir}
       ${CMAKE_INSTALL_FULL_LIBDIR})
  target_compile_definitions(mass11filter_python PRIVATE
    MASS11_PACKAGE_LIBDIR_FROM_PYTHONDIR="${from_pydir_to_package}")
  set_target_properties(mass11filter_python PROPERTIES
    INSTALL_RPATH "$ORIGIN/${from_pydir_to_libdir}")
endif()
install(TARGETS mass11filter_python LIBRARY DESTINATION ${pydir} COMPONENT python)
install(FILES apps/python/mass11filter/__init__.py apps/python/mass11filter/__init__.pyi
        apps/python/mass11filter/_errors.py apps/python/mass11filter/_loading.py
        apps/python/mass11filter/_sources.py apps/python/mass11filter/_outcomes.py
        apps/python/mass11filter/_document.py
        apps/python/mass11filter/py.typed DESTINATION ${pydir} COMPONENT python)
install(DIRECTORY apps/python/mass11filter/batch DESTINATION ${pydir} COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
if(NOT MASS11_PYTHON_WHEEL)
  install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-mass11filter COMPONENT python)
endif()

list(APPEND CPACK_COMPONENTS_ALL python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-mass11filter)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# Built for this Python's ABI (the extension's name says which); the module
# and the host libraries come from the base package.
math(EXPR next_minor "${MASS11_PYTHON_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "${dep}, python3 (>= ${MASS11_PYTHON_MAJOR}.${MASS11_PYTHON_MINOR}~), python3 (<< ${MASS11_PYTHON_MAJOR}.${next_minor})")
# convert(source, "docx") and "epub" run the installed pandoc.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS pandoc)
# mass11filter.batch runs on a Dask cluster, or a local one (docs/cluster.md).
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed")
# Compiled when installed and cleaned when removed, as Debian's Python
# packages are, so that removal leaves no __pycache__ behind.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/python3-mass11filter/postinst
    ${PROJECT_SOURCE_DIR}/packaging/python3-mass11filter/prerm)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"Python module for Mass 11 documents
import mass11filter: convert Mass 11 word-processing documents to text,
HTML, Markdown, pandoc's JSON tree, OpenDocument or PDF from Python, or read
them paragraph by paragraph with their style, runs and tab stops. The filter
runs without the GIL, so threads convert documents in parallel; with
python3-distributed, mass11filter.batch converts a tree on a Dask cluster.")
