# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads variant).
#
# Without Qt (TWINSWEEP_QT_PREFIX unset) programs are linked statically
# (libgcc, libstdc++, winpthread) so that they run under Wine, or on Windows,
# without any DLL of the tool chain beside them.
#
# With TWINSWEEP_QT_PREFIX naming a Qt built for this tool chain
# (tools/build-qt-mingw.sh) the window is built too.  Qt's DLLs use the tool
# chain's shared runtime, so the programs link the same runtime DLLs
# (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll) rather than a
# second copy of it; the host's moc, rcc and uic do the code generation.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TWINSWEEP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TWINSWEEP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TWINSWEEP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TWINSWEEP_MINGW_PREFIX}-windres)

# try_compile projects see the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TWINSWEEP_QT_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${TWINSWEEP_MINGW_PREFIX})
if(TWINSWEEP_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TWINSWEEP_QT_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${TWINSWEEP_QT_PREFIX})
  set(QT_HOST_PATH /usr CACHE PATH "Qt for the build machine (moc, rcc, uic)")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake packages of QT_HOST_PATH")
else()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs through Wine, their output going through a file
# (tools/wine-run.sh says why).
find_program(TWINSWEEP_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TWINSWEEP_WINE64)
  find_program(TWINSWEEP_WINE64 NAMES wine64 wine)
endif()
if(TWINSWEEP_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh;${TWINSWEEP_WINE64}")
endif()
