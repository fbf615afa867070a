/*
 * Detects once per process the widest vector path this CPU supports and turns a requested path, a
 * path name or the PELLAR_VECTOR_PATH variable into a path. Both kernel getters pass any request
 * through runnableVectorPath, so a path the CPU lacks falls back to the fastest one it has.
 * Without PELLAR_HAS_AVX_PATHS, detection and both getters yield sse2.
 */
#include "VectorPath.h"

#include <cstdlib>
#include <cstring>

namespace korvel::dsp
{

namespace
{
    VectorPath detectFastestPath() noexcept
    {
#if PELLAR_HAS_AVX_PATHS
        __builtin_cpu_init();

        // AVX-512 is only tried once AVX2 and FMA are both present; a CPU lacking either gets
        // sse2, whatever else it reports.
        if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        {
            if (__builtin_cpu_supports ("avx512f"))
                return VectorPath::avx512;

            return VectorPath::avx2;
        }
#endif
        return VectorPath::sse2;
    }
} // namespace

VectorPath fastestVectorPath() noexcept
{
    // Found once, the first time a processor is prepared.
    static const auto fastest = detectFastestPath();
    return fastest;
}

bool canRun (VectorPath path) noexcept
{
    // Relies on the enum's declaration order: with avx2 fastest, avx512 (2) is not runnable and
    // sse2 (0) is.
    return (int) path <= (int) fastestVectorPath();
}

VectorPath runnableVectorPath (std::optional<VectorPath> requested) noexcept
{
    return requested.has_value() && canRun (*requested) ? *requested : fastestVectorPath();
}

std::optional<VectorPath> vectorPathNamed (const char* name) noexcept
{
    if (name == nullptr)
        return {};

    // strcmp makes the match exact and case-sensitive, so "AVX2" names no path.
    for (const auto path : { VectorPath::sse2, VectorPath::avx2, VectorPath::avx512 })
        if (std::strcmp (name, nameOf (path)) == 0)
            return path;

    return {};
}

const char* nameOf (VectorPath path) noexcept
{
    switch (path)
    {
        case VectorPath::sse2: return "sse2";
        case VectorPath::avx2: return "avx2";
        case VectorPath::avx512: return "avx512";
    }

    return "";
}

std::optional<VectorPath> vectorPathFromEnvironment() noexcept
{
    return vectorPathNamed (std::getenv ("PELLAR_VECTOR_PATH"));
}

} // namespace korvel::dsp

namespace korvel::dsp
{

kernels::CascadeKernel cascadeKernel (VectorPath path, int numSections) noexcept
{
#if PELLAR_HAS_AVX_PATHS
    const auto runnable = runnableVectorPath (path);

    if (runnable == VectorPath::avx512)
        return kernels::avx512::cascade (numSections);

    if (runnable == VectorPath::avx2)
        return kernels::avx2::cascade (numSections);
#else
    (void) path;
#endif
    return kernels::sse2::cascade (numSections);
}

kernels::CrossFeedKernel crossFeedKernel (VectorPath path) noexcept
{
#if PELLAR_HAS_AVX_PATHS
    const auto runnable = runnableVectorPath (path);

    if (runnable == VectorPath::avx512)
        return kernels::avx512::crossFeed();

    if (runnable == VectorPath::avx2)
        return kernels::avx2::crossFeed();
#else
    (void) path;
#endif
    return kernels::sse2::crossFeed();
}

} // namespace korvel::dsp
