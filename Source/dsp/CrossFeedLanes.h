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

/** The lanes of TwoLane in double precision with fused multiply-adds, each state-variable
    stage run as the biquad with the same response, in transposed direct form II: five fused
    operations per stage, and a feedback of two, where the framework's sums take seven float
    operations in a row. Within rounding of those sums, not their bits. The high band waits on
    the same float ring, and the bands are mixed in float, as the framework's loop mixes them.

    The biquads' states stay in double from block to block, in the crossover's fused lanes;
    the crossover's float state is their image in the stages' own terms (a fixed linear map),
    rounded. Where the float state is no longer that image (a reset, the flush of tiny
    states, a block on another path), the biquads start again from it.
*/
struct CrossFeed::FourLane
{
    /** One stage as a biquad, and the map between its states and the stage's. */
    struct Biquad
    {
        double b0, b1, b2, a1, a2;
        double toBiquad[2][2], toStage[2][2];

        /** From the stage as s' = A s + B x, y = C s + D x: y = b0 x + z1,
            z1' = b1 x - a1 y + z2, z2' = b2 x - a2 y, with z1 = C s and z2 = (C A + a1 C) s. */
        static Biquad of (const double (&A)[2][2], const double (&B)[2], const double (&C)[2], double D) noexcept
        {
            Biquad q {};
            q.a1 = -(A[0][0] + A[1][1]);
            q.a2 = A[0][0] * A[1][1] - A[0][1] * A[1][0];
            q.b0 = D;
            q.b1 = C[0] * B[0] + C[1] * B[1] + D * q.a1;
            q.b2 = C[0] * (A[0][1] * B[1] - A[1][1] * B[0]) + C[1] * (A[1][0] * B[0] - A[0][0] * B[1]) + D * q.a2;

            auto& t = q.toBiquad;
            t[0][0] = C[0];
            t[0][1] = C[1];
            t[1][0] = C[0] * A[0][0] + C[1] * A[1][0] + q.a1 * C[0];
            t[1][1] = C[0] * A[0][1] + C[1] * A[1][1] + q.a1 * C[1];

            const auto determinant = t[0][0] * t[1][1] - t[0][1] * t[1][0];
            q.toStage[0][0] = t[1][1] / determinant;
            q.toStage[0][1] = -t[0][1] / determinant;
            q.toStage[1][0] = -t[1][0] / determinant;
            q.toStage[1][1] = t[0][0] / determinant;
            return q;
        }

        void stateOf (float s1, float s2, double& z1, double& z2) const noexcept
        {
            z1 = toBiquad[0][0] * s1 + toBiquad[0][1] * s2;
            z2 = toBiquad[1][0] * s1 + toBiquad[1][1] * s2;
        }

        void stageStateOf (double z1, double z2, float& s1, float& s2) const noexcept
        {
            s1 = (float) (toStage[0][0] * z1 + toStage[0][1] * z2);
            s2 = (float) (toStage[1][0] * z1 + toStage[1][1] * z2);
        }

        /** Continues from z1 and z2 if the stage's state s1, s2 is still their image, or
            else starts them again from it. */
        void continueFrom (float s1, float s2, double& z1, double& z2) const noexcept
        {
            float image1, image2;
            stageStateOf (z1, z2, image1, image2);

            if (image1 != s1 || image2 != s2)
                stateOf (s1, s2, z1, z2);
        }
    };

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

        // The stage: next states and outputs from the states and the input.
        const double A[2][2] { { 1.0 - 2.0 * gh * k, -2.0 * gh }, { 2.0 * g * kept, 1.0 - 2.0 * ggh } };
        const double B[2] { 2.0 * gh, 2.0 * ggh };
        const double lowPassWeights[2] { g * kept, 1.0 - ggh };
        const double highPassWeights[2] { -h * k, -h };
        lowPass = Biquad::of (A, B, lowPassWeights, ggh);
        highPass = Biquad::of (A, B, highPassWeights, h);

        b0 = _mm256_setr_pd (lowPass.b0, lowPass.b0, highPass.b0, highPass.b0);
        b1 = _mm256_setr_pd (lowPass.b1, lowPass.b1, highPass.b1, highPass.b1);
        b2 = _mm256_setr_pd (lowPass.b2, lowPass.b2, highPass.b2, highPass.b2);
        a1 = _mm256_setr_pd (lowPass.a1, lowPass.a1, highPass.a1, highPass.a1);
        a2 = _mm256_setr_pd (lowPass.a2, lowPass.a2, highPass.a2, highPass.a2);

        // Lanes: the first stage's low and high pass of each channel, then the second stage
        // of the low band and of the high band of each channel.
        auto& z = x.fused;

        for (int c = 0; c < 2; ++c)
        {
            float image1, image2;
            lowPass.stageStateOf (z[0][c], z[1][c], image1, image2);

            if (image1 != x.s1[c] || image2 != x.s2[c])
            {
                lowPass.stateOf (x.s1[c], x.s2[c], z[0][c], z[1][c]);
                highPass.stateOf (x.s1[c], x.s2[c], z[0][2 + c], z[1][2 + c]);
            }

            lowPass.continueFrom (x.lowS3[c], x.lowS4[c], z[2][c], z[3][c]);
            highPass.continueFrom (x.highS3[c], x.highS4[c], z[2][2 + c], z[3][2 + c]);
        }

        firstZ1 = _mm256_load_pd (z[0]);
        firstZ2 = _mm256_load_pd (z[1]);
        secondZ1 = _mm256_load_pd (z[2]);
        secondZ2 = _mm256_load_pd (z[3]);
    }

    /** Left and right in lanes 0 and 1, in and out. */
    PELLAR_FOUR_LANE_TARGET inline __attribute__ ((always_inline)) __m128 step (__m128 pair) noexcept
    {
        constexpr int mask = RingDelay::size - 1;

        const auto input = _mm_cvtps_pd (pair);
        const auto firstStage = stage (_mm256_set_m128d (input, input), firstZ1, firstZ2);
        const auto bands = stage (firstStage, secondZ1, secondZ2);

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

    /** Hands the biquads' states back, and their images to the crossover's float state. */
    PELLAR_FOUR_LANE_TARGET void save() const noexcept
    {
        auto& x = owner->crossover;
        auto& z = x.fused;
        owner->crossDelay.writeIndex = writeIndex;

        _mm256_store_pd (z[0], firstZ1);
        _mm256_store_pd (z[1], firstZ2);
        _mm256_store_pd (z[2], secondZ1);
        _mm256_store_pd (z[3], secondZ2);

        for (int c = 0; c < 2; ++c)
        {
            lowPass.stageStateOf (z[0][c], z[1][c], x.s1[c], x.s2[c]);
            lowPass.stageStateOf (z[2][c], z[3][c], x.lowS3[c], x.lowS4[c]);
            highPass.stageStateOf (z[2][2 + c], z[3][2 + c], x.highS3[c], x.highS4[c]);
        }
    }

    /** One biquad over four lanes: returns the lanes' outputs and moves the states on. */
    PELLAR_FOUR_LANE_TARGET inline __attribute__ ((always_inline)) __m256d stage (__m256d input, __m256d& z1, __m256d& z2) const noexcept
    {
        const auto output = _mm256_fmadd_pd (b0, input, z1);
        z1 = _mm256_fnmadd_pd (a1, output, _mm256_fmadd_pd (b1, input, z2));
        z2 = _mm256_fnmadd_pd (a2, output, _mm256_mul_pd (b2, input));
        return output;
    }

    CrossFeed* owner;
    Biquad lowPass, highPass;
    __m256d b0, b1, b2, a1, a2, firstZ1, firstZ2, secondZ1, secondZ2;
    float* ring;
    int writeIndex, delay;
};
#endif

} // namespace korvel::dsp
