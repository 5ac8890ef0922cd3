# glx_asio: standalone Asio (header-only, Debian's libasio-dev) for the targets that use it directly.
#
# A cross build cannot put the host's /usr/include on its include path (the C library's headers
# there would replace the target's), so it gets a folder of its own holding links to asio.hpp and
# asio/ only.
add_library(glx_asio INTERFACE)
target_compile_definitions(glx_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)

if(CMAKE_CROSSCOMPILING)
  find_path(GLX_ASIO_HOST_INCLUDE_DIR asio.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
  if(NOT GLX_ASIO_HOST_INCLUDE_DIR)
    message(FATAL_ERROR "asio.hpp not found (Debian package libasio-dev)")
  endif()
  set(glx_asio_dir ${CMAKE_BINARY_DIR}/_asio/include)
  file(MAKE_DIRECTORY ${glx_asio_dir})
  foreach(entry asio.hpp asio)
    file(CREATE_LINK ${GLX_ASIO_HOST_INCLUDE_DIR}/${entry} ${glx_asio_dir}/${entry} SYMBOLIC)
  endforeach()
  target_include_directories(glx_asio SYSTEM INTERFACE ${glx_asio_dir})
endif()

if(WIN32)
  target_link_libraries(glx_asio INTERFACE ws2_32 mswsock)
endif()
