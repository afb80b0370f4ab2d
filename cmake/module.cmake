# SPDX-License-Identifier: Apache-2.0
# The filter module: the frame, decoder and stream sources compiled once into
# object libraries, then linked as the shared module with the platform layer,
# or as a static library with a test platform (see tests/).
#
# The layers depend one way: frame (the entries) -> decoder (with the output
# path) -> stream -> platform. Each layer is compiled seeing only its own
# folder and the ones below it, so an include that points up does not build.

set(MASS11_FRAME_SOURCES module/frame/entries.cpp)
set(MASS11_DECODER_SOURCES
  module/decoder/open.cpp
  module/decoder/read_cycle.cpp
  module/decoder/text_line.cpp
  module/decoder/control_sequence.cpp
  module/decoder/embedded_command.cpp
  module/decoder/ruler.cpp
  module/decoder/output_routines.cpp
)
set(MASS11_STREAM_SOURCES module/stream/stream.cpp)
set(MASS11_MODULE_SOURCES ${MASS11_FRAME_SOURCES} ${MASS11_DECODER_SOURCES}
    ${MASS11_STREAM_SOURCES})

# What the module's tests, benchmarks and fuzz targets see: every layer.
set(MASS11_MODULE_INCLUDES
  ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/module/frame
  ${PROJECT_SOURCE_DIR}/module/stream
  ${PROJECT_SOURCE_DIR}/module/decoder
  ${PROJECT_SOURCE_DIR}/module/platform
  ${PROJECT_SOURCE_DIR}/module/hostlibs
)

# The module runs inside someone else's process: no exceptions, no RTTI, only
# the Vw entries visible, and a guard on the frames that hold character buffers.
set(MASS11_MODULE_FLAGS -fno-exceptions -fno-rtti -fvisibility=hidden
    -fvisibility-inlines-hidden -fstack-protector-strong)

# One layer's objects, compiled seeing only the folders given (its own and
# those below it), the interface header, the platform and the host libraries.
function(mass11_module_layer layer sources)
  list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/module/ OUTPUT_VARIABLE folders)
  add_library(mass11${layer} OBJECT ${sources})
  target_include_directories(mass11${layer} PRIVATE ${folders} ${PROJECT_SOURCE_DIR}/include
                             ${PROJECT_SOURCE_DIR}/module/platform ${PROJECT_SOURCE_DIR}/module/hostlibs)
  target_compile_definitions(mass11${layer} PRIVATE MASS11_BUILDING_MODULE)
  target_compile_options(mass11${layer} PRIVATE ${MASS11_MODULE_FLAGS})
endfunction()
mass11_module_layer(stream "${MASS11_STREAM_SOURCES}" stream)
mass11_module_layer(decoder "${MASS11_DECODER_SOURCES}" decoder stream)
mass11_module_layer(frame "${MASS11_FRAME_SOURCES}" frame decoder stream)
set(MASS11_MODULE_OBJECTS $<TARGET_OBJECTS:mass11frame> $<TARGET_OBJECTS:mass11decoder>
    $<TARGET_OBJECTS:mass11stream>)

if(WIN32)
  set(MASS11_PLATFORM_SOURCE module/platform/windows.cpp)
elseif(EMSCRIPTEN)
  set(MASS11_PLATFORM_SOURCE module/platform/wasm.cpp)
else()
  set(MASS11_PLATFORM_SOURCE module/platform/posix.cpp)
endif()

# A page cannot load shared modules: in WebAssembly the module is a static
# library linked into the viewer, and the host still reaches it only through
# VwGetRtns.
if(EMSCRIPTEN)
  set(MASS11_MODULE_KIND STATIC)
else()
  set(MASS11_MODULE_KIND SHARED)
endif()
add_library(mass11filter ${MASS11_MODULE_KIND} ${MASS11_MODULE_OBJECTS} ${MASS11_PLATFORM_SOURCE}
            module/platform/stack_guard.cpp)
target_include_directories(mass11filter PRIVATE ${MASS11_MODULE_INCLUDES})
target_compile_definitions(mass11filter PRIVATE MASS11_BUILDING_MODULE)
target_compile_options(mass11filter PRIVATE ${MASS11_MODULE_FLAGS})
target_link_libraries(mass11filter PRIVATE tessik norvale)
set_target_properties(mass11filter PROPERTIES PREFIX "lib" OUTPUT_NAME mass11filter)
if(WIN32)
  set_target_properties(mass11filter PROPERTIES PREFIX "")
  # The C++ runtime and the thread library inside: only system DLLs and the
  # host libraries at run time; no symbol exported unless marked for export.
  target_link_options(mass11filter PRIVATE -static-libgcc -static-libstdc++ -static
                      -Wl,--exclude-all-symbols)
elseif(EMSCRIPTEN)
  # Linked into the viewer, which also links the C++ runtime.
else()
  # Nothing of the C++ runtime at run time: only the C library and the host libraries.
  target_link_options(mass11filter PRIVATE -static-libgcc -static-libstdc++ -Wl,--as-needed)
  # A sanitized module leaves the sanitizer runtime to the executable that loads it.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    target_link_options(mass11filter PRIVATE -Wl,-z,defs)
  endif()
endif()
