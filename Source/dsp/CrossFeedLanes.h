#pragma once

#include "CrossFeed.h"
#include "VectorPath.h"

#if PELLAR_X86
    #include <immintrin.h>
#endif

namespace korvel::dsp
{

/** One topology-preserving state-variable stage over any lanes that add, subtract and
    multiply (one float, or four at once): the framework's LinkwitzRileyFilter sums in its
    order, without fused operations, so that every lane gets the same bits. Returns the
    high-pass output and leaves the low-pass one in lowPass. */
template <typename Lanes>
inline Lanes stateVariableStage (Lanes input, Lanes& s1, Lanes& s2, Lanes k, Lanes g, Lanes h, Lanes& lowPass) noexcept
{
    const auto highPass = (input - k * s1 - s2) * h;
    const auto gHigh = g * highPass;
    const auto bandPass = gHigh + s1;
    s1 = gHigh + bandPass;
    const auto gBand = g * bandPass;
    lowPass = gBand + s2;
    s2 = gBand + lowPass;
    return highPass;
}

#if PELLAR_X86
/** Four float lanes of an SSE register with the arithmetic the stage needs. */
struct FourFloats
{
    __m128 v;

    friend FourFloats operator+ (FourFloats a, FourFloats b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend FourFloats operator- (FourFloats a, FourFloats b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend FourFloats operator* (FourFloats a, FourFloats b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
};

/** Lanes: left and right of the shared first stage twice over; then the second stages as
    left low, right low, left high, right high. Plain SSE arithmetic in the framework's order,
    so each lane has the plain loop's bits. The state is copied in on construction and back
    by save(), so that it stays in registers however the calling loop uses memory. */
struct CrossFeed::TwoLane
{
    explicit TwoLane (CrossFeed& ownerToUse) noexcept
        :
        owner (&ownerToUse),
        k { _mm_set1_ps (ownerToUse.crossover.R2 + ownerToUse.crossover.g) },
        g { _mm_set1_ps (ownerToUse.crossover.g) },
        h { _mm_set1_ps (ownerToUse.crossover.h) },
        ring (ownerToUse.crossDelay.pairs),
        writeIndex (ownerToUse.crossDelay.writeIndex),
        delay (ownerToUse.crossDelay.delay)
    {
        const auto& x = ownerToUse.crossover;
        s1 = { _mm_set_ps (x.s1[1], x.s1[0], x.s1[1], x.s1[0]) };
        s2 = { _mm_set_ps (x.s2[1], x.s2[0], x.s2[1], x.s2[0]) };
        s3 = { _mm_set_ps (x.highS3[1], x.highS3[0], x.lowS3[1], x.lowS3[0]) };
        s4 = { _mm_set_ps (x.highS4[1], x.highS4[0], x.lowS4[1], x.lowS4[0]) };
    }

    /** Left and right in lanes 0 and 1, in and out. */
    inline __m128 step (__m128 pair) noexcept
    {
        constexpr int mask = RingDelay::size - 1;

        FourFloats yL, zL;
        const auto yH = stateVariableStage (FourFloats { _mm_movelh_ps (pair, pair) }, s1, s2, k, g, h, yL).v;
        const auto zH = stateVariableStage (FourFloats { _mm_movelh_ps (yL.v, yH) }, s3, s4, k, g, h, zL).v;

        // Low band: lanes 0 and 1 of zL; high band: lanes 2 and 3 of zH.
        const auto high = _mm_movehl_ps (zH, zH);
        _mm_storel_pi (reinterpret_cast<__m64*> (ring + 2 * writeIndex), high);
        const auto delayed = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (ring + 2 * ((writeIndex - delay) & mask)));
        writeIndex = (writeIndex + 1) & mask;

        const auto lowSwapped = _mm_shuffle_ps (zL.v, zL.v, _MM_SHUFFLE (3, 2, 0, 1));
        const auto delayedSwapped = _mm_shuffle_ps (delayed, delayed, _MM_SHUFFLE (3, 2, 0, 1));

        auto sum = _mm_add_ps (_mm_setzero_ps(), _mm_mul_ps (zL.v, _mm_set1_ps (lowDirectGain)));
        sum = _mm_add_ps (sum, _mm_mul_ps (lowSwapped, _mm_set1_ps (lowCrossedGain)));
        sum = _mm_add_ps (sum, _mm_mul_ps (high, _mm_set1_ps (highDirectGain)));
        return _mm_add_ps (sum, _mm_mul_ps (delayedSwapped, _mm_set1_ps (highCrossedGain)));
    }

    void save() const noexcept
    {
        auto& x = owner->crossover;
        owner->crossDelay.writeIndex = writeIndex;

        alignas (16) float lanes[4][4];
        _mm_store_ps (lanes[0], s1.v);
        _mm_store_ps (lanes[1], s2.v);
        _mm_store_ps (lanes[2], s3.v);
        _mm_store_ps (lanes[3], s4.v);

        for (int c = 0; c < 2; ++c)
        {
            x.s1[c] = lanes[0][c];
            x.s2[c] = lanes[1][c];
            x.lowS3[c] = lanes[2][c];
            x.highS3[c] = lanes[2][2 + c];
            x.lowS4[c] = lanes[3][c];
            x.highS4[c] = lanes[3][2 + c];
        }
    }

    CrossFeed* owner;
    FourFloats k, g, h, s1, s2, s3, s4;
    float* ring;
    int writeIndex, delay;
};
#endif

#if PELLAR_HAS_AVX2_PATH
    #define PELLAR_FOUR_LANE_TARGET __attribute__ ((target ("avx2,fma")))

/** The lanes of TwoLane, each stage in its state-space form, in double precision with fused
    multiply-adds: every output and next state is the input, the first state and the second
    state weighted and summed in one product and two fused steps, so the feedback through a
    stage is two fused operations long instead of the seven of the framework's sums. Within
    rounding of those sums, not their bits. The high band waits on the same float ring. The
    state stays in double from block to block, in the crossover's fused lanes, for as long as
    its float state is the rounding of them (nothing reset or flushed it since).
*/
struct CrossFeed::FourLane
{
    PELLAR_FOUR_LANE_TARGET explicit FourLane (CrossFeed& ownerToUse) noexcept
        :
        owner (&ownerToUse),
        ring (ownerToUse.crossDelay.pairs),
        writeIndex (ownerToUse.crossDelay.writeIndex),
        delay (ownerToUse.crossDelay.delay)
    {
        auto& x = ownerToUse.crossover;
        const double g = x.g, h = x.h, k = (double) (x.R2 + x.g);
        const auto gh = g * h, ggh = g * g * h, kept = 1.0 - gh * k;

        // Weights of the input, the first and the second state.
        const double lowPass[3] { ggh, g * kept, 1.0 - ggh };
        const double highPass[3] { h, -h * k, -h };
        const double nextFirst[3] { 2.0 * gh, 1.0 - 2.0 * gh * k, -2.0 * gh };
        const double nextSecond[3] { 2.0 * ggh, 2.0 * g * kept, 1.0 - 2.0 * ggh };

        for (int i = 0; i < 3; ++i)
        {
            output[i] = _mm256_setr_pd (lowPass[i], lowPass[i], highPass[i], highPass[i]);
            first[i] = _mm256_set1_pd (nextFirst[i]);
            second[i] = _mm256_set1_pd (nextSecond[i]);
        }

        const float rounded[4][4] { { x.s1[0], x.s1[1], x.s1[0], x.s1[1] },
                                    { x.s2[0], x.s2[1], x.s2[0], x.s2[1] },
                                    { x.lowS3[0], x.lowS3[1], x.highS3[0], x.highS3[1] },
                                    { x.lowS4[0], x.lowS4[1], x.highS4[0], x.highS4[1] } };

        for (int i = 0; i < 4; ++i)
            for (int lane = 0; lane < 4; ++lane)
                if ((float) x.fused[i][lane] != rounded[i][lane])
                    x.fused[i][lane] = rounded[i][lane];

        s1 = _mm256_load_pd (x.fused[0]);
        s2 = _mm256_load_pd (x.fused[1]);
        s3 = _mm256_load_pd (x.fused[2]);
        s4 = _mm256_load_pd (x.fused[3]);
    }

    /** Left and right in lanes 0 and 1, in and out. */
    PELLAR_FOUR_LANE_TARGET inline __attribute__ ((always_inline)) __m128 step (__m128 pair) noexcept
    {
        constexpr int mask = RingDelay::size - 1;

        const auto input = _mm_cvtps_pd (pair);
        const auto firstStage = stage (_mm256_set_m128d (input, input), s1, s2);
        const auto bands = stage (firstStage, s3, s4);

        // The bands in float, as the ring keeps them: left low, right low, left high, right high.
        const auto rounded = _mm256_cvtpd_ps (bands);
        _mm_storeh_pi (reinterpret_cast<__m64*> (ring + 2 * writeIndex), rounded);
        const auto delayed = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (ring + 2 * ((writeIndex - delay) & mask))));
        writeIndex = (writeIndex + 1) & mask;

        // Each ear: its own bands at their direct gains, the other's low band now and its high
        // band late at their crossed gains.
        const auto direct = _mm_setr_ps (lowDirectGain, lowDirectGain, highDirectGain, highDirectGain);
        const auto crossedNow = _mm_setr_ps (lowCrossedGain, lowCrossedGain, 0.0f, 0.0f);
        auto sum = _mm_fmadd_ps (_mm_shuffle_ps (rounded, rounded, _MM_SHUFFLE (2, 3, 0, 1)), crossedNow, _mm_mul_ps (rounded, direct));
        sum = _mm_add_ps (sum, _mm_movehl_ps (sum, sum));
        return _mm_fmadd_ps (_mm_shuffle_ps (delayed, delayed, _MM_SHUFFLE (3, 2, 0, 1)), _mm_set1_ps (highCrossedGain), sum);
    }

    PELLAR_FOUR_LANE_TARGET void save() const noexcept
    {
        auto& x = owner->crossover;
        owner->crossDelay.writeIndex = writeIndex;

        _mm256_store_pd (x.fused[0], s1);
        _mm256_store_pd (x.fused[1], s2);
        _mm256_store_pd (x.fused[2], s3);
        _mm256_store_pd (x.fused[3], s4);

        for (int c = 0; c < 2; ++c)
        {
            x.s1[c] = (float) x.fused[0][c];
            x.s2[c] = (float) x.fused[1][c];
            x.lowS3[c] = (float) x.fused[2][c];
            x.highS3[c] = (float) x.fused[2][2 + c];
            x.lowS4[c] = (float) x.fused[3][c];
            x.highS4[c] = (float) x.fused[3][2 + c];
        }
    }

    /** One stage over four lanes: returns the lanes' outputs (low-pass in lanes 0 and 1,
        high-pass in lanes 2 and 3) and moves the states on. */
    PELLAR_FOUR_LANE_TARGET inline __attribute__ ((always_inline)) __m256d stage (__m256d input, __m256d& a, __m256d& b) const noexcept
    {
        const auto out = _mm256_fmadd_pd (output[1], a, _mm256_fmadd_pd (output[2], b, _mm256_mul_pd (output[0], input)));
        const auto nextA = _mm256_fmadd_pd (first[1], a, _mm256_fmadd_pd (first[2], b, _mm256_mul_pd (first[0], input)));
        b = _mm256_fmadd_pd (second[2], b, _mm256_fmadd_pd (second[1], a, _mm256_mul_pd (second[0], input)));
        a = nextA;
        return out;
    }

    CrossFeed* owner;
    __m256d output[3], first[3], second[3], s1, s2, s3, s4;
    float* ring;
    int writeIndex, delay;
};
#endif

} // namespace korvel::dsp
