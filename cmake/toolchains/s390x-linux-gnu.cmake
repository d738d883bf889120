# SPDX-License-Identifier: MIT
# Cross build for 64-bit s390x Linux with Debian's cross compilers
# (g++-s390x-linux-gnu). Target programs, tests among them, run through
# qemu-user with the cross libc as its root for the dynamic loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(VARNOK_CROSS_TRIPLET s390x-linux-gnu)
set(CMAKE_C_COMPILER ${VARNOK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VARNOK_CROSS_TRIPLET}-g++)
set(CMAKE_NM ${VARNOK_CROSS_TRIPLET}-nm)
set(CMAKE_READELF ${VARNOK_CROSS_TRIPLET}-readelf)

# Target libraries beyond the C library (the command line tool's
# libsmartcols) come from an unpacked root made by s390x-sysroot.sh, or from
# s390x packages installed alongside the host's.
set(VARNOK_S390X_SYSROOT "" CACHE PATH "Root with further s390x libraries (s390x-sysroot.sh)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNOK_S390X_SYSROOT)
set(CMAKE_FIND_ROOT_PATH /usr/${VARNOK_CROSS_TRIPLET})
set(pkgconfig_dirs /usr/lib/${VARNOK_CROSS_TRIPLET}/pkgconfig /usr/share/pkgconfig)
set(emulator qemu-s390x -L /usr/${VARNOK_CROSS_TRIPLET})
if(VARNOK_S390X_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VARNOK_S390X_SYSROOT})
  set(pkgconfig_dirs ${VARNOK_S390X_SYSROOT}/usr/lib/${VARNOK_CROSS_TRIPLET}/pkgconfig
                     ${VARNOK_S390X_SYSROOT}/usr/share/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VARNOK_S390X_SYSROOT})
  list(APPEND emulator -E LD_LIBRARY_PATH=${VARNOK_S390X_SYSROOT}/usr/lib/${VARNOK_CROSS_TRIPLET})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks at the target's files alone, never at the host's.
string(REPLACE ";" ":" pkgconfig_path "${pkgconfig_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} ${pkgconfig_path})
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator})
