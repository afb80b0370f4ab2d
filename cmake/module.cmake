# The filter module: the decoder, stream and frame sources compiled once into
# an object library, then linked as the shared module with the platform layer,
# or as a static library with a test platform (see tests/).

set(MASS11_MODULE_SOURCES
  frame/entries.cpp
  stream/stream.cpp
  decoder/open.cpp
  decoder/ruler.cpp
  decoder/control_sequence.cpp
  decoder/embedded_command.cpp
  decoder/text_line.cpp
  decoder/read_cycle.cpp
)

set(MASS11_MODULE_INCLUDES
  ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/frame
  ${CMAKE_SOURCE_DIR}/stream
  ${CMAKE_SOURCE_DIR}/decoder
  ${CMAKE_SOURCE_DIR}/platform
  ${CMAKE_SOURCE_DIR}/hostlibs
)

# The module runs inside someone else's process: no exceptions, no RTTI, only
# the Vw entries visible, and a guard on the frames that hold character buffers.
set(MASS11_MODULE_FLAGS -fno-exceptions -fno-rtti -fvisibility=hidden
    -fvisibility-inlines-hidden -fstack-protector-strong)

add_library(mass11core OBJECT ${MASS11_MODULE_SOURCES})
target_include_directories(mass11core PUBLIC ${MASS11_MODULE_INCLUDES})
target_compile_definitions(mass11core PUBLIC MASS11_BUILDING_MODULE)
target_compile_options(mass11core PRIVATE ${MASS11_MODULE_FLAGS})

if(WIN32)
  set(MASS11_PLATFORM_SOURCE platform/windows.cpp)
elseif(EMSCRIPTEN)
  set(MASS11_PLATFORM_SOURCE platform/wasm.cpp)
else()
  set(MASS11_PLATFORM_SOURCE platform/posix.cpp)
endif()

# A page cannot load shared modules: in WebAssembly the module is a static
# library linked into the viewer, and the host still reaches it only through
# VwGetRtns.
if(EMSCRIPTEN)
  set(MASS11_MODULE_KIND STATIC)
else()
  set(MASS11_MODULE_KIND SHARED)
endif()
add_library(mass11filter ${MASS11_MODULE_KIND} $<TARGET_OBJECTS:mass11core> ${MASS11_PLATFORM_SOURCE}
            platform/stack_guard.cpp)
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
