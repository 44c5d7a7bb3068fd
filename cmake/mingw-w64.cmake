# Cross-building the Windows executables on Debian with mingw-w64 (x86-64
# only: a 32-bit build run by wine64 alone prints nothing and exits 0).
#
# The -posix thread model: GoogleTest needs std::thread and std::mutex,
# which the -win32 compilers lack. Everything is linked statically, so the
# executables need no mingw run-time DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QOVIK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QOVIK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QOVIK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QOVIK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QOVIK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
