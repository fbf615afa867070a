#pragma once

#include <optional>

namespace korvel::dsp
{

/** Which register width the filter kernels run on. Chosen once per processor, in
    prepareToPlay, and handed to every block when it is prepared.

    Every path computes the same sums in the same order; the AVX paths fuse multiplies and
    adds, which round once instead of twice, so the paths agree within rounding, not bit for
    bit. Within one path, a stream gives the same bits however it is split into blocks.
    Ordered from the most portable to the fastest.
*/
enum class VectorPath
{
    sse2, // two lanes: both channels of one filter section (the baseline of every x86-64)
    avx2, // four lanes with fused multiply-adds: two sections of both channels
    avx512 // eight lanes: four sections of both channels
};

/** The fastest path this CPU can run. */
VectorPath fastestVectorPath() noexcept;

bool canRun (VectorPath path) noexcept;

/** The requested path if the CPU can run it, else the fastest one. */
VectorPath runnableVectorPath (std::optional<VectorPath> requested) noexcept;

/** "sse2", "avx2" or "avx512"; nothing for any other text or a null pointer. */
std::optional<VectorPath> vectorPathNamed (const char* name) noexcept;

const char* nameOf (VectorPath path) noexcept;

/** The path the environment variable PELLAR_VECTOR_PATH names, if any (read once per
    prepareToPlay, never on the audio path). */
std::optional<VectorPath> vectorPathFromEnvironment() noexcept;

} // namespace korvel::dsp

#include "kernels/Kernels.h"

namespace korvel::dsp
{

/** The kernels of a path the CPU can run, for a cascade of numSections. */
kernels::CascadeKernel cascadeKernel (VectorPath path, int numSections) noexcept;
kernels::CrossFeedKernel crossFeedKernel (VectorPath path) noexcept;

} // namespace korvel::dsp
