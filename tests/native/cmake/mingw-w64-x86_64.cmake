# Cross-compiles the native suite for 64-bit Windows with Debian's mingw-w64 (the POSIX
# thread model, which the decode thread's std::thread needs):
#   cmake -S tests/native -B build/windows -DCMAKE_TOOLCHAIN_FILE=tests/native/cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VORLIQ_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VORLIQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORLIQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VORLIQ_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VORLIQ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The executables carry their runtime (libstdc++, libgcc, winpthread) so that they run
# under Wine or on a bare Windows machine without DLLs next to them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run the cross-compiled programs through this emulator (Wine).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VORLIQ_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(VORLIQ_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLIQ_WINE})
  endif()
endif()

# Static libraries for the same reason: Debian's mingw zlib also ships an import library.
set(ZLIB_USE_STATIC_LIBS ON)
