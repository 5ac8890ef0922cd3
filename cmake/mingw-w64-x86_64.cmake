# Cross-build for 64-bit Windows with mingw-w64 on Debian:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The -posix compilers give std::thread, std::mutex and std::condition_variable (winpthreads).
# Everything is linked statically, so the programs need no DLL beyond Windows' own. Test programs
# run through Wine's 64-bit loader (CMAKE_CROSSCOMPILING_EMULATOR), so ctest works on the build host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GLX_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${GLX_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${GLX_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${GLX_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_AR NAMES ${GLX_MINGW_TRIPLE}-gcc-ar-posix ${GLX_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${GLX_MINGW_TRIPLE}-gcc-ranlib-posix ${GLX_MINGW_TRIPLE}-ranlib)

# Look for libraries and headers in the target's tree only; programs are host programs.
set(CMAKE_FIND_ROOT_PATH /usr/${GLX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthreads linked in: no libgcc_s_seh-1.dll, libstdc++-6.dll or
# libwinpthread-1.dll beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Wine's 64-bit loader, called directly: the /usr/bin/wine wrapper prefers a 32-bit loader, which
# these machines do not have.
find_program(GLX_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT GLX_WINE)
  find_program(GLX_WINE NAMES wine64 wine)
endif()
if(GLX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GLX_WINE})
endif()
