# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads variant).
# Programs are linked statically (libgcc, libstdc++, winpthread) so that they
# run under Wine, or on Windows, without any DLL of the tool chain beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TWINSWEEP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TWINSWEEP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TWINSWEEP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TWINSWEEP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TWINSWEEP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the test programs through Wine.
find_program(TWINSWEEP_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TWINSWEEP_WINE64)
  find_program(TWINSWEEP_WINE64 NAMES wine64 wine)
endif()
if(TWINSWEEP_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TWINSWEEP_WINE64})
endif()
