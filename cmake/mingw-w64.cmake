# 64-bit Windows from Linux with Debian's mingw-w64, the variant whose
# threads are POSIX threads (std::thread, std::mutex). Everything is linked
# statically, so the programs need no DLL beyond Windows' own.
# cmake/mingw-w64-i686.cmake includes this for 32-bit Windows.
if(NOT halvor_mingw_arch)
  set(halvor_mingw_arch x86_64)
endif()
set(CMAKE_SYSTEM_NAME Windows)
if(halvor_mingw_arch STREQUAL "i686")
  set(CMAKE_SYSTEM_PROCESSOR x86)
else()
  set(CMAKE_SYSTEM_PROCESSOR ${halvor_mingw_arch})
endif()
set(halvor_mingw ${halvor_mingw_arch}-w64-mingw32)
set(CMAKE_C_COMPILER ${halvor_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${halvor_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${halvor_mingw}-windres)
set(CMAKE_AR ${halvor_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${halvor_mingw}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/${halvor_mingw})
# Programs (wine, bash) from the build machine; libraries and headers from the
# target's root only, so nothing of Linux's /usr/include is picked up.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# printf with the C99 conversions (%zu) the sources use, not the old CRT's.
# GCC checks a function marked as printf-like against the old CRT's
# conversions on this target whatever printf is linked, so that check is off.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -Wno-format")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -Wno-format")
