# Cross-compiles the native suite for 64-bit ARM Linux with Debian's aarch64 cross
# compiler; the programs run under qemu-user:
#   cmake -S tests/native -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=tests/native/cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VORLIQ_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE ${VORLIQ_CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${VORLIQ_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VORLIQ_CROSS_TRIPLET}-g++)

# Libraries and headers come from the cross sysroot (/usr/aarch64-linux-gnu: glibc,
# libstdc++) and from Debian's multiarch arm64 packages (libfoo-dev:arm64 installs into
# /usr/lib/aarch64-linux-gnu and /usr/include): the root "/" with the library
# architecture above makes find_library look in the multiarch directory, never in the
# host's x86-64 one. Programs (the build's tools) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${VORLIQ_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config likewise reads the arm64 packages' .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VORLIQ_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# Tests run the cross-compiled programs through this emulator, with the cross sysroot as
# the root of their dynamic loader and libraries.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VORLIQ_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static NO_CMAKE_FIND_ROOT_PATH)
  if(VORLIQ_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VORLIQ_QEMU_AARCH64} -L /usr/${VORLIQ_CROSS_TRIPLET})
  endif()
endif()
