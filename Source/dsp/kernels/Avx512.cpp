// The kernels compiled for the avx512 path (see CMakeLists.txt for its instruction set).
#define PELLAR_KERNEL_PATH avx512
#define PELLAR_CASCADE_WIDTH 8
#include "Kernels.inl"
