// The kernels compiled for the avx2 path (see CMakeLists.txt for its instruction set).
#define PELLAR_KERNEL_PATH avx2
#define PELLAR_CASCADE_WIDTH 4
#include "Kernels.inl"
