#pragma once

#include "CrossFeed.h"
#include "VectorPath.h"

#include <algorithm>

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
    inline __m128 step (__m128 pair) noexcept { return finish (bands (pair)); }

    /** Both stages for one stereo sample, left and right in lanes 0 and 1: left low, right
        low, left high, right high. */
    inline __m128 bands (__m128 pair) noexcept
    {
        FourFloats yL, zL;
        const auto yH = stateVariableStage (FourFloats { _mm_movelh_ps (pair, pair) }, s1, s2, k, g, h, yL).v;
        const auto zH = stateVariableStage (FourFloats { _mm_movelh_ps (yL.v, yH) }, s3, s4, k, g, h, zL).v;

        // Low band: lanes 0 and 1 of zL; high band: lanes 2 and 3 of zH.
        return _mm_shuffle_ps (zL.v, zH, _MM_SHUFFLE (3, 2, 1, 0));
    }

    /** The rest of a step: the high band through the ring, and the mix of the bands, left and
        right in lanes 0 and 1. */
    inline __m128 finish (__m128 sampleBands) noexcept
    {
        constexpr int mask = RingDelay::size - 1;

        const auto high = _mm_movehl_ps (sampleBands, sampleBands);
        _mm_storel_pi (reinterpret_cast<__m64*> (ring + 2 * writeIndex), high);
        const auto delayed = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (ring + 2 * ((writeIndex - delay) & mask)));
        writeIndex = (writeIndex + 1) & mask;

        const auto swap = [] (__m128 v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 2, 0, 1)); };
        return mix (sampleBands, swap (sampleBands), high, swap (delayed));
    }

    /** Whether the next four samples can finish at once: their delayed high bands are in the
        ring before theirs go in, and neither index wraps among them. */
    bool canFinishFour() const noexcept
    {
        constexpr int size = RingDelay::size;
        return delay >= 4 && writeIndex + 4 <= size && ((writeIndex - delay) & (size - 1)) + 4 <= size;
    }

    /** finish for four samples at once, whose bands wait in memory as pairs (both ears' low
        bands of each sample from lows, the high bands from highs, as the ring keeps them), each
        ear's four outputs in a register of their own: the same sums, with every lane at work. */
    inline void finishFour (const float* lows, const float* highs, __m128& left, __m128& right) noexcept
    {
        constexpr int mask = RingDelay::size - 1;
        const auto lowFirst = _mm_loadu_ps (lows), lowSecond = _mm_loadu_ps (lows + 4);
        const auto highFirst = _mm_loadu_ps (highs), highSecond = _mm_loadu_ps (highs + 4);

        auto* written = ring + 2 * writeIndex;
        const auto* delayed = ring + 2 * ((writeIndex - delay) & mask);
        _mm_storeu_ps (written, highFirst);
        _mm_storeu_ps (written + 4, highSecond);
        writeIndex = (writeIndex + 4) & mask;

        const auto evens = [] (__m128 a, __m128 b) { return _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)); };
        const auto odds = [] (__m128 a, __m128 b) { return _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)); };
        const auto lateFirst = _mm_loadu_ps (delayed), lateSecond = _mm_loadu_ps (delayed + 4);
        const auto lowLeft = evens (lowFirst, lowSecond), lowRight = odds (lowFirst, lowSecond);
        left = mix (lowLeft, lowRight, evens (highFirst, highSecond), odds (lateFirst, lateSecond));
        right = mix (lowRight, lowLeft, odds (highFirst, highSecond), evens (lateFirst, lateSecond));
    }

    /** One ear: its own bands at their direct gains, the other's low band now and its high band
        late at their crossed gains, summed from zero in the framework's order. */
    static inline __m128 mix (__m128 low, __m128 otherLow, __m128 high, __m128 otherLate) noexcept
    {
        auto sum = _mm_add_ps (_mm_setzero_ps(), _mm_mul_ps (low, _mm_set1_ps (lowDirectGain)));
        sum = _mm_add_ps (sum, _mm_mul_ps (otherLow, _mm_set1_ps (lowCrossedGain)));
        sum = _mm_add_ps (sum, _mm_mul_ps (high, _mm_set1_ps (highDirectGain)));
        return _mm_add_ps (sum, _mm_mul_ps (otherLate, _mm_set1_ps (highCrossedGain)));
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
    stage run in direct form II with the same response: the stage's recursion w[n] = x[n]
    - a1 w[n-1] - a2 w[n-2] carries one fused operation from sample to sample, where the
    framework's sums carry seven float operations in a row, and both outputs are read off
    x[n], w[n-1] and w[n-2] (five fused operations per stage in all). Within rounding of those
    sums, not their bits. The high band waits on the same float ring, and the bands are mixed
    in float, as the framework's loop mixes them.

    The recursions' states stay in double from block to block, in the crossover's fused lanes;
    the crossover's float state is their image in the stages' own terms (a fixed linear map),
    rounded. Where the float state is no longer that image (a reset, the flush of tiny
    states, a block on another path), the recursions start again from it.
*/
struct CrossFeed::FourLane
{
    /** Every stage as its recursion and its two outputs, and the map between the recursion's
        state (w[n-1], w[n-2]) and the stage's. Both stages of both bands share their poles,
        and so the recursion and the map. */
    struct DirectForm
    {
        double a1, a2;

        // y = d x + c1 w[n-1] + c2 w[n-2] for the low-pass and the high-pass output.
        double lowPass[3], highPass[3];

        double toDirect[2][2], toStage[2][2];

        /** From the stage as s' = A s + B x, with the outputs C s + D x of each pass. The
            recursion's state is T s, where T B = (1, 0) and T A = (the recursion) T: its
            second row t2 is normal to B with t2 A B = 1, and its first row is t2 A. */
        static DirectForm of (const double (&A)[2][2], const double (&B)[2], const double (&lowC)[2], double lowD, const double (&highC)[2], double highD) noexcept
        {
            DirectForm f {};
            f.a1 = -(A[0][0] + A[1][1]);
            f.a2 = A[0][0] * A[1][1] - A[0][1] * A[1][0];

            const double AB[2] { A[0][0] * B[0] + A[0][1] * B[1], A[1][0] * B[0] + A[1][1] * B[1] };
            const auto scale = 1.0 / (B[1] * AB[0] - B[0] * AB[1]);
            auto& t = f.toDirect;
            t[1][0] = scale * B[1];
            t[1][1] = -scale * B[0];
            t[0][0] = t[1][0] * A[0][0] + t[1][1] * A[1][0];
            t[0][1] = t[1][0] * A[0][1] + t[1][1] * A[1][1];

            const auto determinant = t[0][0] * t[1][1] - t[0][1] * t[1][0];
            auto& s = f.toStage;
            s[0][0] = t[1][1] / determinant;
            s[0][1] = -t[0][1] / determinant;
            s[1][0] = -t[1][0] / determinant;
            s[1][1] = t[0][0] / determinant;

            // The outputs C s + D x = C toStage w + D x.
            const auto weights = [&s] (const double (&C)[2], double D, double (&out)[3])
            {
                out[0] = D;
                out[1] = C[0] * s[0][0] + C[1] * s[1][0];
                out[2] = C[0] * s[0][1] + C[1] * s[1][1];
            };

            weights (lowC, lowD, f.lowPass);
            weights (highC, highD, f.highPass);
            return f;
        }

        void stateOf (float s1, float s2, double& w1, double& w2) const noexcept
        {
            w1 = toDirect[0][0] * s1 + toDirect[0][1] * s2;
            w2 = toDirect[1][0] * s1 + toDirect[1][1] * s2;
        }

        void stageStateOf (double w1, double w2, float& s1, float& s2) const noexcept
        {
            s1 = (float) (toStage[0][0] * w1 + toStage[0][1] * w2);
            s2 = (float) (toStage[1][0] * w1 + toStage[1][1] * w2);
        }

        /** Continues from w1 and w2 if the stage's state s1, s2 is still their image, or
            else starts them again from it. */
        void continueFrom (float s1, float s2, double& w1, double& w2) const noexcept
        {
            float image1, image2;
            stageStateOf (w1, w2, image1, image2);

            if (image1 != s1 || image2 != s2)
                stateOf (s1, s2, w1, w2);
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
        form = DirectForm::of (A, B, lowPassWeights, ggh, highPassWeights, h);

        // Lanes: the first stage's low and high pass of each channel (whose recursions are the
        // same, on the same input), then the second stage of the low band and of the high band
        // of each channel.
        const auto& low = form.lowPass;
        const auto& high = form.highPass;
        d = _mm256_setr_pd (low[0], low[0], high[0], high[0]);
        c1 = _mm256_setr_pd (low[1], low[1], high[1], high[1]);
        c2 = _mm256_setr_pd (low[2], low[2], high[2], high[2]);
        a1 = _mm256_set1_pd (form.a1);
        a2 = _mm256_set1_pd (form.a2);

        auto& w = x.fused;

        for (int c = 0; c < 2; ++c)
        {
            form.continueFrom (x.s1[c], x.s2[c], w[0][c], w[1][c]);
            w[0][2 + c] = w[0][c];
            w[1][2 + c] = w[1][c];
            form.continueFrom (x.lowS3[c], x.lowS4[c], w[2][c], w[3][c]);
            form.continueFrom (x.highS3[c], x.highS4[c], w[2][2 + c], w[3][2 + c]);
        }

        firstW1 = _mm256_load_pd (w[0]);
        firstW2 = _mm256_load_pd (w[1]);
        secondW1 = _mm256_load_pd (w[2]);
        secondW2 = _mm256_load_pd (w[3]);
    }

    /** Runs a block through the crossfeed, with the tail's gain and clips around it (ChainTail.h).
        Where both ring indices run on without wrapping, four samples go at once: their
        input, ring, mixing, clip and output work is done in whole registers, and only the
        stages run sample by sample. Each sample gets the same bits either way. */
    template <typename Tail>
    PELLAR_FOUR_LANE_TARGET inline __attribute__ ((always_inline)) void run (float* left, float* right, int numSamples, const Tail& tailToUse) noexcept
    {
        constexpr int size = RingDelay::size, mask = size - 1;

        // A copy that no store of a sample can change, so its settings are read once.
        const auto tail = tailToUse;

        // Four at once only while the delayed samples are out of the ring before the four
        // new ones go in.
        const auto fourEnd = delay >= 4 ? tail.getVectorEnd() : 0;

        for (int i = 0; i < numSamples;)
        {
            const auto readIndex = (writeIndex - delay) & mask;
            const auto end = i + std::min ({ numSamples - i, size - writeIndex, size - readIndex });
            auto* written = ring + 2 * writeIndex;
            const auto* delayed = ring + 2 * readIndex;
            writeIndex = (writeIndex + end - i) & mask;

            for (; i + 4 <= std::min (end, fourEnd); i += 4, written += 8, delayed += 8)
                fourSteps (left + i, right + i, written, delayed, tail);

            for (; i < end; ++i, written += 2, delayed += 2)
            {
                const auto input = tail.enter (i, _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)));
                tail.leave (i, step (input, written, delayed));
            }
        }
    }

    /** Left and right in lanes 0 and 1, in and out; the high band goes into the ring at written,
        and the other ear's comes out of it at delayed. */
    PELLAR_FOUR_LANE_TARGET inline __attribute__ ((always_inline)) __m128 step (__m128 pair, float* written, const float* delayed) noexcept
    {
        const auto input = _mm_cvtps_pd (pair);
        const auto bands = crossover (_mm256_set_m128d (input, input));
        _mm_storeh_pi (reinterpret_cast<__m64*> (written), bands);
        const auto late = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (delayed)));

        // Lane 0 for the left ear and lane 1 for the right, as mix forms them.
        const auto swap = [] (__m128 v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)); };
        const auto direct = _mm_mul_ps (bands, _mm_setr_ps (lowDirectGain, lowDirectGain, highDirectGain, highDirectGain));
        const auto low = _mm_fmadd_ps (swap (bands), _mm_set1_ps (lowCrossedGain), direct);
        return _mm_fmadd_ps (swap (late), _mm_set1_ps (highCrossedGain), _mm_add_ps (low, _mm_movehl_ps (direct, direct)));
    }

    /** Four samples of each channel from left and right, through the tail's entry, the
        crossfeed and the tail's exit, stored back; the same sums as four steps. The work of
        the two ears is done side by side, left in the lower half of each register and right
        in the upper. */
    template <typename Tail>
    PELLAR_FOUR_LANE_TARGET inline __attribute__ ((always_inline)) void fourSteps (float* left, float* right, float* written, const float* delayed, const Tail& tail) noexcept
    {
        const auto both = tail.enterBoth (_mm256_loadu2_m128 (right, left));
        const auto l = _mm256_castps256_ps128 (both), r = _mm256_extractf128_ps (both, 1);
        const auto first = _mm256_cvtps_pd (_mm_unpacklo_ps (l, r)), second = _mm256_cvtps_pd (_mm_unpackhi_ps (l, r));

        // Each sample's bands (left low, right low, left high, right high), turned into the
        // four samples of each band of each channel, as the names say.
        auto lowLeft = crossover (_mm256_permute4x64_pd (first, _MM_SHUFFLE (1, 0, 1, 0)));
        auto lowRight = crossover (_mm256_permute4x64_pd (first, _MM_SHUFFLE (3, 2, 3, 2)));
        auto highLeft = crossover (_mm256_permute4x64_pd (second, _MM_SHUFFLE (1, 0, 1, 0)));
        auto highRight = crossover (_mm256_permute4x64_pd (second, _MM_SHUFFLE (3, 2, 3, 2)));
        _MM_TRANSPOSE4_PS (lowLeft, lowRight, highLeft, highRight);

        _mm_storeu_ps (written, _mm_unpacklo_ps (highLeft, highRight));
        _mm_storeu_ps (written + 4, _mm_unpackhi_ps (highLeft, highRight));

        // The other ear's high band, late: right's for the left ear, left's for the right.
        const auto late = _mm256_permutevar8x32_ps (_mm256_loadu_ps (delayed), _mm256_setr_epi32 (1, 3, 5, 7, 0, 2, 4, 6));

        const auto lows = _mm256_set_m128 (lowRight, lowLeft);
        const auto output = mix (lows, _mm256_permute2f128_ps (lows, lows, 0x01), _mm256_set_m128 (highRight, highLeft), late);
        _mm256_storeu2_m128 (right, left, tail.leavingBoth (output));
    }

    /** Each ear: its own bands at their direct gains, the other's low band now and its high
        band late at their crossed gains, in step's order. */
    PELLAR_FOUR_LANE_TARGET static inline __attribute__ ((always_inline)) __m256 mix (__m256 low, __m256 otherLow, __m256 high, __m256 otherLate) noexcept
    {
        const auto lows = _mm256_fmadd_ps (otherLow, _mm256_set1_ps (lowCrossedGain), _mm256_mul_ps (low, _mm256_set1_ps (lowDirectGain)));
        return _mm256_fmadd_ps (otherLate, _mm256_set1_ps (highCrossedGain), _mm256_add_ps (lows, _mm256_mul_ps (high, _mm256_set1_ps (highDirectGain))));
    }

    /** Both stages for one sample, [left, right, left, right] in: the bands in float, as the
        ring keeps them, as left low, right low, left high, right high. */
    PELLAR_FOUR_LANE_TARGET inline __attribute__ ((always_inline)) __m128 crossover (__m256d input) noexcept
    {
        const auto firstStage = stage (input, firstW1, firstW2);
        return _mm256_cvtpd_ps (stage (firstStage, secondW1, secondW2));
    }
    /** Hands the recursions' states back, and their images to the crossover's float state. */
    PELLAR_FOUR_LANE_TARGET void save() const noexcept
    {
        auto& x = owner->crossover;
        auto& w = x.fused;
        owner->crossDelay.writeIndex = writeIndex;

        _mm256_store_pd (w[0], firstW1);
        _mm256_store_pd (w[1], firstW2);
        _mm256_store_pd (w[2], secondW1);
        _mm256_store_pd (w[3], secondW2);

        for (int c = 0; c < 2; ++c)
        {
            form.stageStateOf (w[0][c], w[1][c], x.s1[c], x.s2[c]);
            form.stageStateOf (w[2][c], w[3][c], x.lowS3[c], x.lowS4[c]);
            form.stageStateOf (w[2][2 + c], w[3][2 + c], x.highS3[c], x.highS4[c]);
        }
    }

    /** One stage over four lanes: returns the lanes' outputs and moves the recursion on. The
        outputs do not wait for the new w, and the input, which arrives last, comes last. */
    PELLAR_FOUR_LANE_TARGET inline __attribute__ ((always_inline)) __m256d stage (__m256d input, __m256d& w1, __m256d& w2) const noexcept
    {
        const auto output = _mm256_fmadd_pd (d, input, _mm256_fmadd_pd (c1, w1, _mm256_mul_pd (c2, w2)));
        const auto w = _mm256_fnmadd_pd (a1, w1, _mm256_fnmadd_pd (a2, w2, input));
        w2 = w1;
        w1 = w;
        return output;
    }

    CrossFeed* owner;
    DirectForm form;
    __m256d d, c1, c2, a1, a2, firstW1, firstW2, secondW1, secondW2;
    float* ring;
    int writeIndex, delay;
};
#endif

} // namespace korvel::dsp
