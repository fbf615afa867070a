# Cross-builds the Windows VST3 and pellar-render.exe on Debian with MinGW-w64 (GCC, posix threads):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# scripts/build-windows.sh passes this and the image libraries' prefix; see the README.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(pellar_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${pellar_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${pellar_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${pellar_mingw}-windres)
set(CMAKE_AR ${pellar_mingw}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${pellar_mingw}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

set(CMAKE_FIND_ROOT_PATH /usr/${pellar_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# BOTH: the framework's package configuration is Debian's native one, outside the MinGW tree.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# GCC on 64-bit Windows keeps the stack aligned to 16 bytes only, yet may spill AVX registers
# with aligned moves; the assembler turns every aligned vector move into an unaligned one.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

# Only the system DLLs at run time: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Else the binaries import zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
