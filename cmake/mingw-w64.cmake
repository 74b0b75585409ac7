# Cross-building for 64-bit Windows with Debian's MinGW-w64 compilers (the -posix ones, which give
# std::thread and std::mutex). Used by scripts/windows-deps.sh for the third-party libraries and by
# `make windows` for Brisklane itself.
#
# BL_WINDOWS_DEPS names the folder scripts/windows-deps.sh built (its qt/, openssl/, poco/, sqlite/
# and gtest/ install prefixes); each prefix is searched as if it were installed at the root.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BL_MINGW_TRIPLET}-windres)
set(CMAKE_AR /usr/bin/${BL_MINGW_TRIPLET}-ar)
set(CMAKE_RANLIB /usr/bin/${BL_MINGW_TRIPLET}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${BL_MINGW_TRIPLET})
if(BL_WINDOWS_DEPS)
  foreach(prefix qt openssl poco sqlite gtest)
    list(APPEND CMAKE_FIND_ROOT_PATH ${BL_WINDOWS_DEPS}/${prefix})
  endforeach()
endif()
# try_compile projects read this file again: they need the same search roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BL_WINDOWS_DEPS)

# Programs run on this machine (moc, uic, ...); libraries, headers and packages come only from the
# Windows roots, never from the Linux system.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
