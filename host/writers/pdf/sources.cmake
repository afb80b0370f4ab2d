# SPDX-License-Identifier: Apache-2.0
# The pdf writer's sources, from host/: its library and the writers' fuzz
# target build the same list.
set(MASS11_PDF_SOURCES
  writers/pdf/writer.cpp
  writers/pdf/surface.cpp
  writers/pdf/flat.cpp
  writers/measure.cpp
  writers/pdf/layout.cpp
  writers/pdf/marks.cpp
  writers/pdf/archive.cpp
)
