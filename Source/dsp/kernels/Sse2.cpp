// The kernels compiled for the sse2 path (see CMakeLists.txt for its instruction set).
#define PELLAR_KERNEL_PATH sse2
#define PELLAR_CASCADE_WIDTH 2
#include "Kernels.inl"
