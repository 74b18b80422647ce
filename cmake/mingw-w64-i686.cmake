# 32-bit Windows from Linux with Debian's mingw-w64 (i686, POSIX threads):
# the same sources and settings as the 64-bit build.
set(halvor_mingw_arch i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
