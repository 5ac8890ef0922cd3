# glx_gcrypt: libgcrypt for the channel's keys, handshake and frame protection. Linux builds use
# the system's package through pkg-config; the Windows cross build links the mingw-w64 package's
# static libraries (libgcrypt-mingw-w64-dev), as every Windows program here is linked -static.
if(TARGET glx_gcrypt)
  return()
endif()
add_library(glx_gcrypt INTERFACE)
if(WIN32)
  find_path(GLX_GCRYPT_INCLUDE gcrypt.h REQUIRED)
  find_library(GLX_GCRYPT_LIB NAMES libgcrypt.a gcrypt REQUIRED)
  find_library(GLX_GPG_ERROR_LIB NAMES libgpg-error.a gpg-error REQUIRED)
  target_include_directories(glx_gcrypt SYSTEM INTERFACE ${GLX_GCRYPT_INCLUDE})
  target_link_libraries(glx_gcrypt INTERFACE ${GLX_GCRYPT_LIB} ${GLX_GPG_ERROR_LIB} ws2_32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GLX_CHANNEL_GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  target_link_libraries(glx_gcrypt INTERFACE PkgConfig::GLX_CHANNEL_GCRYPT)
endif()
