#pragma once

#include <cstddef>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
    #define PELLAR_X86 1
#else
    #define PELLAR_X86 0
#endif

// Four-lane code with fused multiply-adds is compiled per function (target attributes), so
// the rest of the plug-in keeps running on any x86-64; only GCC and Clang offer that.
#if PELLAR_X86 && (defined(__GNUC__) || defined(__clang__))
    #define PELLAR_HAS_AVX2_PATH 1
#else
    #define PELLAR_HAS_AVX2_PATH 0
#endif

namespace korvel::dsp
{

/** Which inner loops the filter blocks run.

    The plain and the two-lane paths compute every sample with the same operations in the
    same order, so they give the same bits; the four-lane paths fuse multiplies and adds,
    which round once instead of twice, and divide each filter section by its b0, so they
    may differ in the last bits (the two four-lane paths give the same bits as each other).
    The paths are ordered from the most portable to the fastest.
*/
enum class VectorPath
{
    plain, // one channel at a time, portable C++
    twoLane, // both channels of a stereo block in one SSE2 register
    fourLane, // AVX2 with FMA: two filter sections of both channels at once
    fourLaneAvx512 // the same arithmetic with AVX-512: four filter sections at once
};

/** The fastest path this processor can run; the four-lane ones only where the CPU has
    AVX2 and FMA (and AVX-512 for the second). */
VectorPath fastestVectorPath() noexcept;

/** The path the blocks use now: the fastest one unless something asked for another. */
VectorPath getVectorPath() noexcept;

/** Chooses the path for every block of the process (limited to what the CPU can run), so
    that tests and the benchmark can exercise each one on any machine. */
void setVectorPath (VectorPath path) noexcept;

class ChainTail;

namespace kernels
{
    /** One block of N direct-form-I sections in series over two channels, filtered in
        place, in double precision whatever the sample type.

        coefficients holds b0, b1, b2, a1, a2 per section; each history holds x[n-1] and
        x[n-2] of section 0, then y[n-1] and y[n-2] of every section, and is left updated.
        Each scaled history (as long as a history) is the four-lane paths' own working copy,
        which lets them continue exactly from block to block. Float samples are widened on
        the way in and rounded on the way out, as a copy through a double buffer would.
    */
    template <typename Sample>
    struct StereoCascade
    {
        const double* coefficients;
        double* historyLeft;
        double* historyRight;
        double* scaledLeft;
        double* scaledRight;
        Sample* left;
        Sample* right;
        int numSamples;
    };

    /** Runs the block on the given path, which must not be plain. */
    template <size_t N, typename Sample>
    void cascadeStereo (VectorPath path, const StereoCascade<Sample>& block) noexcept;

    /** On the two-lane path: the same from a float block into double channels elsewhere. */
    template <size_t N>
    void cascadeStereo (const StereoCascade<float>& block, double* left, double* right) noexcept;

    /** On the two-lane path: the same on a double block, handing every output pair to the tail
        instead of storing it (ChainTail.h). */
    template <size_t N>
    void cascadeStereo (const StereoCascade<double>& block, const ChainTail& tail) noexcept;

    /** How many of the voicing filter's sections run in the tail's loop on the two-lane path:
        as many as fit beside the crossfeed in the registers. */
    inline constexpr size_t voicingSectionsWithTail = 2;
} // namespace kernels

} // namespace korvel::dsp
