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

set(CMAKE_FIND_ROOT_PATH /usr/${VARNOK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x;-L;/usr/${VARNOK_CROSS_TRIPLET})
