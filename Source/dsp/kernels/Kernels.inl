// The kernels of one vector path. Included by exactly one file per path, which defines
// PELLAR_KERNEL_PATH (the namespace) and PELLAR_CASCADE_WIDTH (doubles per register) and is
// compiled for that path's instruction set. Everything here has internal linkage, so no
// copy compiled for a wider instruction set can stand in for another path's.

#include "Kernels.h"

#if defined(__FMA__) || defined(__AVX512F__)
    #include <immintrin.h>
#endif

namespace korvel::dsp::kernels::PELLAR_KERNEL_PATH
{

namespace
{
    constexpr int width = PELLAR_CASCADE_WIDTH;

    typedef double Lanes __attribute__ ((vector_size (width * sizeof (double))));
    typedef double Pair __attribute__ ((vector_size (2 * sizeof (double))));
    typedef double Quad __attribute__ ((vector_size (4 * sizeof (double))));

    // a × b + c, rounded once where the path has fused multiply-adds. Spelled out, since
    // these files are compiled without contraction: a loop and its masked twin must round
    // alike, or a stream would give other bits when split elsewhere.
    inline __attribute__ ((always_inline)) Pair madd (Pair a, Pair b, Pair c) noexcept
    {
#if defined(__FMA__)
        return _mm_fmadd_pd (a, b, c);
#else
        return a * b + c;
#endif
    }

    inline __attribute__ ((always_inline)) Quad madd (Quad a, Quad b, Quad c) noexcept
    {
#if defined(__FMA__)
        return _mm256_fmadd_pd (a, b, c);
#else
        return a * b + c;
#endif
    }

#if PELLAR_CASCADE_WIDTH == 8
    inline __attribute__ ((always_inline)) Lanes madd (Lanes a, Lanes b, Lanes c) noexcept
    {
        return _mm512_fmadd_pd (a, b, c);
    }
#endif

    /** The inputs of a register's sections: its first section takes the two top lanes of
        from (the previous register's last section, or the input pair), every other one the
        output of the section below it. */
    inline __attribute__ ((always_inline)) Lanes shiftIn (Lanes own, Lanes from) noexcept
    {
#if PELLAR_CASCADE_WIDTH == 2
        (void) own;
        return from;
#elif PELLAR_CASCADE_WIDTH == 4
        return __builtin_shufflevector (own, from, 6, 7, 0, 1);
#else
        return __builtin_shufflevector (own, from, 14, 15, 0, 1, 2, 3, 4, 5);
#endif
    }

    typedef float Four __attribute__ ((vector_size (4 * sizeof (float))));

    inline __attribute__ ((always_inline)) Four loadFour (const float* from) noexcept
    {
        Four four;
        __builtin_memcpy (&four, from, sizeof (four));
        return four;
    }

    inline __attribute__ ((always_inline)) void storeFour (float* to, Four four) noexcept
    {
        __builtin_memcpy (to, &four, sizeof (four));
    }

    /** Sample j of four of each channel, widened, as a pair (left, right). */
    inline __attribute__ ((always_inline)) Pair pairOf (Quad left, Quad right, int j) noexcept
    {
        return Pair { left[j], right[j] };
    }

    /** Rounds four stereo pairs and stores them as four samples of each channel. */
    inline __attribute__ ((always_inline)) void storePairs (float* left, float* right, const Pair (&pairs)[4]) noexcept
    {
        const auto first = __builtin_convertvector(__builtin_shufflevector (pairs[0], pairs[1], 0, 1, 2, 3), Four);
        const auto second = __builtin_convertvector(__builtin_shufflevector (pairs[2], pairs[3], 0, 1, 2, 3), Four);
        storeFour (left, __builtin_shufflevector (first, second, 0, 2, 4, 6));
        storeFour (right, __builtin_shufflevector (first, second, 1, 3, 5, 7));
    }

    /** A pair in the top lanes of a register, where a cascade's first section takes it. */
    inline __attribute__ ((always_inline)) Lanes toLanes (Pair pair) noexcept
    {
#if PELLAR_CASCADE_WIDTH == 2
        return pair;
#elif PELLAR_CASCADE_WIDTH == 4
        return __builtin_shufflevector (pair, pair, 0, 1, 0, 1);
#else
        // A shuffle that widens a pair to eight lanes goes through memory with this compiler.
        const auto wide = _mm512_castpd128_pd512 (pair);
        return _mm512_shuffle_f64x2 (wide, wide, 0);
#endif
    }

    template <int lane>
    inline __attribute__ ((always_inline)) Pair pairAt (Lanes lanes) noexcept
    {
#if PELLAR_CASCADE_WIDTH == 2
        return lanes;
#else
        return __builtin_shufflevector (lanes, lanes, lane, lane + 1);
#endif
    }

    inline __attribute__ ((always_inline)) Lanes inputPair (const float* left, const float* right, int i) noexcept
    {
        Lanes pair {};
        pair[width - 2] = (double) left[i];
        pair[width - 1] = (double) right[i];
        return pair;
    }

    /** The cascade as a wavefront: section s works on sample t - skew·s while the loop is at
        step t, so the sections in one register, and the registers, never wait for each
        other within a step; the recursion of each section is the only chain from step to
        step. The first and last steps of a block, where some sections are outside it, run
        masked (a section outside keeps its history), so the cascade's own sections' history
        is the same at every block boundary as if they had run one after the other. */
    template <int registers, int skew, int sections>
    void wavefront (CascadeLanes& lanes, float* left, float* right, int numSamples) noexcept
    {
        // The output is taken from the cascade's own last section: the identity sections above
        // it in the last register run along, but nothing waits for them to finish, so the
        // masked steps at each end are as few as the cascade's own sections ask for.
        constexpr int lag = skew * (sections - 1);
        constexpr int lastRegister = (sections - 1) / (width / 2);
        constexpr int lastLane = 2 * ((sections - 1) % (width / 2));
        static_assert (lastRegister == registers - 1);
        static_assert (sections <= CascadeLanes::maxSections);
        static_assert (skew == 1 || skew == 2, "a section reads its neighbour's last or last but one output");

        constexpr auto count = (unsigned) registers;
        Lanes b0[count], b1[count], b2[count], a1[count], a2[count];
        Lanes x1[count], x2[count], y1[count], y2[count];
        Lanes start[count]; // skew · section of each lane, where the mask asks for it

#pragma GCC unroll 8
        for (int r = 0; r < registers; ++r)
        {
            const auto at = [&] (const double* array)
            { return *reinterpret_cast<const Lanes*> (array + r * width); };
            b0[r] = at (lanes.b0);
            b1[r] = at (lanes.b1);
            b2[r] = at (lanes.b2);
            a1[r] = at (lanes.a1);
            a2[r] = at (lanes.a2);
            x1[r] = at (lanes.x1);
            x2[r] = at (lanes.x2);
            y1[r] = at (lanes.y1);
            y2[r] = at (lanes.y2);

#pragma GCC unroll 16
            for (int lane = 0; lane < width; ++lane)
                start[r][lane] = (double) (skew * ((r * width + lane) / 2));
        }

        const auto section = [&] (int r, Lanes x) noexcept
        {
            // The newest history enters last, so one step waits on the step before it for one
            // fused operation only.
            auto sum = madd (b2[r], x2[r], b1[r] * x1[r]);
            sum = madd (-a2[r], y2[r], sum);
            sum = madd (b0[r], x, sum);
            return madd (-a1[r], y1[r], sum);
        };

        const auto store = [&] (int t, Lanes last) noexcept
        {
            if (t >= lag)
            {
                left[t - lag] = (float) last[lastLane];
                right[t - lag] = (float) last[lastLane + 1];
            }
        };

        // Outputs of the step before and the one before that, moved on at every step: what
        // the next section reads while its neighbour keeps its history outside the block.
        Lanes out1[count], out2[count];

        const auto maskedSteps = [&] (int from, int to) noexcept
        {
#pragma GCC unroll 8
            for (int r = 0; r < registers; ++r)
            {
                out1[r] = y1[r];
                out2[r] = y2[r];
            }

            for (int t = from; t < to; ++t)
            {
                const auto in = t < numSamples ? inputPair (left, right, t) : Lanes {};
                const Lanes now = (Lanes {} + (double) t);
                Lanes last {};

#pragma GCC unroll 8
                for (int k = 0; k < registers; ++k)
                {
                    // From the last register down, so each still reads the one below it as
                    // the step before left it.
                    const auto r = registers - 1 - k;
                    const auto& below = skew == 1 ? out1 : out2;
                    const auto x = shiftIn (below[r], r == 0 ? in : below[r - 1]);
                    const auto y = section (r, x);
                    const auto inside = (start[r] <= now) & (start[r] > now - (double) numSamples);

                    x2[r] = inside ? x1[r] : x2[r];
                    x1[r] = inside ? x : x1[r];
                    y2[r] = inside ? y1[r] : y2[r];
                    y1[r] = inside ? y : y1[r];
                    out2[r] = out1[r];
                    out1[r] = y;

                    if (r == registers - 1)
                        last = y;
                }

                store (t, last);
            }
        };

        const auto steps = numSamples + lag;

        if (numSamples <= lag)
        {
            maskedSteps (0, steps);
        }
        else
        {
            maskedSteps (0, lag);

            const auto step = [&] (Lanes in) noexcept
            {
                Lanes last {};

#pragma GCC unroll 8
                for (int k = 0; k < registers; ++k)
                {
                    const auto r = registers - 1 - k;
                    const auto& below = skew == 1 ? y1 : y2;
                    const auto x = shiftIn (below[r], r == 0 ? in : below[r - 1]);
                    const auto y = section (r, x);
                    x2[r] = x1[r];
                    x1[r] = x;
                    y2[r] = y1[r];
                    y1[r] = y;

                    if (r == registers - 1)
                        last = y;
                }

                return last;
            };

            // Four samples of each channel are widened, and four outputs rounded and stored, at
            // once: one sample at a time, the conversions cost more than the sections.
            auto t = lag;

            for (; t + 4 <= numSamples; t += 4)
            {
                const auto inLeft = __builtin_convertvector(loadFour (left + t), Quad);
                const auto inRight = __builtin_convertvector(loadFour (right + t), Quad);
                Pair out[4];

#pragma GCC unroll 4
                for (int j = 0; j < 4; ++j)
                    out[j] = pairAt<lastLane> (step (toLanes (pairOf (inLeft, inRight, j))));

                storePairs (left + t - lag, right + t - lag, out);
            }

            for (; t < numSamples; ++t)
                store (t, step (inputPair (left, right, t)));

            maskedSteps (numSamples, steps);
        }

#pragma GCC unroll 8
        for (int r = 0; r < registers; ++r)
        {
            const auto put = [&] (double* array, Lanes value)
            { *reinterpret_cast<Lanes*> (array + r * width) = value; };
            put (lanes.x1, x1[r]);
            put (lanes.x2, x2[r]);
            put (lanes.y1, y1[r]);
            put (lanes.y2, y2[r]);
        }
    }

    // Steps between neighbouring sections. With two or more sections to a register, a
    // section's input comes through a shuffle of its neighbour's output, which one step can
    // not hide; two steps do (a third less time than one, measured on AVX2 and AVX-512). On
    // two lanes the input is the neighbour's output itself: one step is enough, and it leaves
    // fewer masked steps at the ends of a block.
    constexpr int cascadeSkew = width == 2 ? 1 : 2;

    template <int sections>
    constexpr int registersFor = (2 * sections + width - 1) / width;

    void crossFeedBlock (CrossFeedLanes& state, float* left, float* right, int numSamples) noexcept
    {
        const Pair firstA1 = Pair {} - state.a1, firstA2 = Pair {} - state.a2;
        const Quad secondA1 = Quad {} - state.a1, secondA2 = Quad {} - state.a2;
        const auto* lp = state.lowPass;
        const auto* hp = state.highPass;
        const Quad b0 { lp[0], lp[0], hp[0], hp[0] }, b1 { lp[1], lp[1], hp[1], hp[1] }, b2 { lp[2], lp[2], hp[2], hp[2] };
        const Pair lowDirect = Pair {} + state.lowDirect, lowCrossed = Pair {} + state.lowCrossed;
        const Pair highDirect = Pair {} + state.highDirect, highCrossed = Pair {} + state.highCrossed;

        auto w1 = *reinterpret_cast<const Pair*> (state.firstW1);
        auto w2 = *reinterpret_cast<const Pair*> (state.firstW2);
        auto v1 = *reinterpret_cast<const Quad*> (state.secondW1);
        auto v2 = *reinterpret_cast<const Quad*> (state.secondW2);
        auto* ring = state.ring;
        auto writeIndex = state.writeIndex;
        const auto delay = state.delay;
        constexpr int mask = CrossFeedLanes::ringSize - 1;

        // The first stage's output, and its history, for both bands of each channel.
        const auto forBothBands = [] (Pair pair) noexcept
        { return __builtin_shufflevector (pair, pair, 0, 1, 0, 1); };

        const auto sample = [&] (Pair in) noexcept
        {
            // Direct form II carries one fused operation of feedback from sample to sample.
            const auto w = madd (firstA1, w1, madd (firstA2, w2, in));
            const auto split = madd (b0, forBothBands (w), madd (b1, forBothBands (w1), b2 * forBothBands (w2)));
            w2 = w1;
            w1 = w;

            const auto v = madd (secondA1, v1, madd (secondA2, v2, split));
            const auto band = madd (b0, v, madd (b1, v1, b2 * v2));
            v2 = v1;
            v1 = v;

            // Each ear's bands, and the high band of the other ear from the ring: the mix of
            // both ears is four operations on pairs.
            const auto low = __builtin_shufflevector (band, band, 0, 1);
            const auto high = __builtin_shufflevector (band, band, 2, 3);
            *reinterpret_cast<Pair*> (ring + 2 * writeIndex) = high;
            const auto delayed = *reinterpret_cast<const Pair*> (ring + 2 * ((writeIndex - delay) & mask));
            writeIndex = (writeIndex + 1) & mask;

            const auto otherLow = __builtin_shufflevector (low, low, 1, 0);
            const auto otherDelayed = __builtin_shufflevector (delayed, delayed, 1, 0);
            return madd (highCrossed, otherDelayed, madd (highDirect, high, madd (lowCrossed, otherLow, low * lowDirect)));
        };

        // Four samples of each channel are widened, and four rounded and stored, at once (a
        // tenth less time on AVX2 and AVX-512). Not on two lanes: the second stages and the
        // mix take two registers each there, and four samples' worth of them spill (half as
        // much time again, measured).
        auto i = 0;

        for (; width > 2 && i + 4 <= numSamples; i += 4)
        {
            const auto inLeft = __builtin_convertvector(loadFour (left + i), Quad);
            const auto inRight = __builtin_convertvector(loadFour (right + i), Quad);
            Pair out[4];

#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                out[j] = sample (pairOf (inLeft, inRight, j));

            storePairs (left + i, right + i, out);
        }

        for (; i < numSamples; ++i)
        {
            const auto out = sample (Pair { (double) left[i], (double) right[i] });
            left[i] = (float) out[0];
            right[i] = (float) out[1];
        }

        *reinterpret_cast<Pair*> (state.firstW1) = w1;
        *reinterpret_cast<Pair*> (state.firstW2) = w2;
        *reinterpret_cast<Quad*> (state.secondW1) = v1;
        *reinterpret_cast<Quad*> (state.secondW2) = v2;
        state.writeIndex = writeIndex;
    }
} // namespace

CascadeKernel cascade (int numSections) noexcept
{
    switch (numSections)
    {
        case 1: return &wavefront<registersFor<1>, cascadeSkew, 1>;
        case 2: return &wavefront<registersFor<2>, cascadeSkew, 2>;
        case 3: return &wavefront<registersFor<3>, cascadeSkew, 3>;
        case 4: return &wavefront<registersFor<4>, cascadeSkew, 4>;
        case 5: return &wavefront<registersFor<5>, cascadeSkew, 5>;
        case 6: return &wavefront<registersFor<6>, cascadeSkew, 6>;
        case 7: return &wavefront<registersFor<7>, cascadeSkew, 7>;
        default: return &wavefront<registersFor<8>, cascadeSkew, 8>;
    }
}

CrossFeedKernel crossFeed() noexcept
{
    return &crossFeedBlock;
}

} // namespace korvel::dsp::kernels::PELLAR_KERNEL_PATH
