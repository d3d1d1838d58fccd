# Builds for 32-bit Windows with Debian's mingw-w64 (posix threads), against the dependencies
# that scripts/install-windows-deps.sh puts into $SONDREL_WIN32_DEPS (default
# ~/.cache/sondrel/win32-deps); the tests run under wine:
#   cmake -S . -B build-win32 -G Ninja --toolchain cmake/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

if(DEFINED ENV{SONDREL_WIN32_DEPS})
  set(SONDREL_WIN32_DEPS "$ENV{SONDREL_WIN32_DEPS}")
else()
  set(SONDREL_WIN32_DEPS "$ENV{HOME}/.cache/sondrel/win32-deps")
endif()

# The mingw sysroot and the dependencies' prefix, never the build machine's folders.
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 "${SONDREL_WIN32_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes go into each program and DLL, so that they import only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
