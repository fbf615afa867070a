// The kernels of one vector path. Included by exactly one file per path, which defines
// PELLAR_KERNEL_PATH (the namespace) and PELLAR_CASCADE_WIDTH (doubles per register) and is
// compiled for that path's instruction set. Everything here has internal linkage, so no
// copy compiled for a wider instruction set can stand in for another path's.

#include "Kernels.h"

#include <type_traits>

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

    /** The inputs of a register's sections: its first section takes pair `pair` of from (the
        previous register's last section, or input samples), every other one the output of the
        section below it. By default the pair is from's top one, the previous register's last
        section. */
    template <int pair = width / 2 - 1>
    inline __attribute__ ((always_inline)) Lanes shiftIn (Lanes own, Lanes from) noexcept
    {
#if PELLAR_CASCADE_WIDTH == 2
        (void) own;
        return from;
#elif PELLAR_CASCADE_WIDTH == 4
        return __builtin_shufflevector (own, from, 4 + 2 * pair, 5 + 2 * pair, 0, 1);
#else
        return __builtin_shufflevector (own, from, 8 + 2 * pair, 9 + 2 * pair, 0, 1, 2, 3, 4, 5);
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

    constexpr int pairsPerRegister = width / 2;

    /** Four stereo samples as pairs (left, right), widened: pair j in lanes 2 p and 2 p + 1 of
        register j / pairsPerRegister, where p = j mod pairsPerRegister. Laid out so, the first
        section takes its input with the one shuffle that moves the sections up anyway, and
        four outputs are rounded with as few conversions as the registers they fill. */
    struct FourPairs
    {
        Lanes registers[4 / pairsPerRegister];
    };

    inline __attribute__ ((always_inline)) FourPairs loadFourPairs (const float* left, const float* right) noexcept
    {
        const auto l = loadFour (left), r = loadFour (right);
        const auto low = __builtin_shufflevector (l, r, 0, 4, 1, 5);
        const auto high = __builtin_shufflevector (l, r, 2, 6, 3, 7);
#if PELLAR_CASCADE_WIDTH == 2
        typedef float Two __attribute__ ((vector_size (2 * sizeof (float))));
        const auto widen = [] (Two two)
        { return __builtin_convertvector(two, Pair); };
        return { { widen (__builtin_shufflevector (low, low, 0, 1)), widen (__builtin_shufflevector (low, low, 2, 3)),
                   widen (__builtin_shufflevector (high, high, 0, 1)), widen (__builtin_shufflevector (high, high, 2, 3)) } };
#elif PELLAR_CASCADE_WIDTH == 4
        return { { __builtin_convertvector(low, Quad), __builtin_convertvector(high, Quad) } };
#else
        return { { _mm512_cvtps_pd (_mm256_insertf128_ps (_mm256_castps128_ps256 (low), high, 1)) } };
#endif
    }

    /** Lanes lane and lane + 1 of four registers, one step's output each, as FourPairs. */
    template <int lane>
    inline __attribute__ ((always_inline)) FourPairs gatherPairs (const Lanes (&outputs)[4]) noexcept
    {
#if PELLAR_CASCADE_WIDTH == 2
        return { { outputs[0], outputs[1], outputs[2], outputs[3] } };
#elif PELLAR_CASCADE_WIDTH == 4
        return { { __builtin_shufflevector (outputs[0], outputs[1], lane, lane + 1, 4 + lane, 5 + lane),
                   __builtin_shufflevector (outputs[2], outputs[3], lane, lane + 1, 4 + lane, 5 + lane) } };
#else
        const auto first = __builtin_shufflevector (outputs[0], outputs[1], lane, lane + 1, 8 + lane, 9 + lane, lane, lane + 1, 8 + lane, 9 + lane);
        const auto second = __builtin_shufflevector (outputs[2], outputs[3], lane, lane + 1, 8 + lane, 9 + lane, lane, lane + 1, 8 + lane, 9 + lane);
        return { { __builtin_shufflevector (first, second, 0, 1, 2, 3, 8, 9, 10, 11) } };
#endif
    }

    /** Rounds FourPairs and stores them as four samples of each channel. */
    inline __attribute__ ((always_inline)) void storeFourPairs (float* left, float* right, const FourPairs& pairs) noexcept
    {
#if PELLAR_CASCADE_WIDTH == 2
        storePairs (left, right, pairs.registers);
#elif PELLAR_CASCADE_WIDTH == 4
        const auto first = __builtin_convertvector(pairs.registers[0], Four);
        const auto second = __builtin_convertvector(pairs.registers[1], Four);
        storeFour (left, __builtin_shufflevector (first, second, 0, 2, 4, 6));
        storeFour (right, __builtin_shufflevector (first, second, 1, 3, 5, 7));
#else
        typedef float Eight __attribute__ ((vector_size (8 * sizeof (float))));
        const auto all = __builtin_convertvector(pairs.registers[0], Eight);
        storeFour (left, __builtin_shufflevector (all, all, 0, 2, 4, 6));
        storeFour (right, __builtin_shufflevector (all, all, 1, 3, 5, 7));
#endif
    }

    /** Calls body (j) for j = 0 to 3, each a constant, so that the shuffles can depend on it. */
    template <typename Body>
    inline __attribute__ ((always_inline)) void forEachOfFour (Body&& body) noexcept
    {
        body (std::integral_constant<int, 0> {});
        body (std::integral_constant<int, 1> {});
        body (std::integral_constant<int, 2> {});
        body (std::integral_constant<int, 3> {});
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
        static_assert (skew >= 1 && skew <= 4, "a section reads one of its neighbour's last four outputs");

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
            // The input enters before the feedback, and the newest feedback last: with the
            // neighbour's output a few steps old, a step waits on the one before it for one fused
            // operation only, and on the one before that for two.
            auto sum = madd (b2[r], x2[r], b1[r] * x1[r]);
            sum = madd (b0[r], x, sum);
            sum = madd (-a2[r], y2[r], sum);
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

        // A register's outputs of the last skew steps, which its sections' neighbours read. In
        // the plain steps every lane moves on at every step, so y1 and y2 are the last two and
        // older holds the ones before (three and four steps back); in the masked steps a lane
        // outside the block keeps its history while its output still moves on, so they keep the
        // whole window in out, handed over to older between the two.
        constexpr int olderSteps = skew > 2 ? skew - 2 : 1;
        constexpr int window = skew > 2 ? skew : 2;
        Lanes older[(unsigned) olderSteps][count] {};
        Lanes out[(unsigned) window][count];

        const auto beginMasked = [&]() noexcept
        {
#pragma GCC unroll 8
            for (int r = 0; r < registers; ++r)
            {
                out[0][r] = y1[r];
                out[1][r] = y2[r];

#pragma GCC unroll 4
                for (int k = 2; k < skew; ++k)
                    out[k][r] = older[k - 2][r];
            }
        };

        const auto endMasked = [&]() noexcept
        {
#pragma GCC unroll 8
            for (int r = 0; r < registers; ++r)
#pragma GCC unroll 4
                for (int k = 2; k < skew; ++k)
                    older[k - 2][r] = out[k][r];
        };

        // One step where some sections are outside the block: inside (r) says which lanes of
        // register r are in it.
        const auto maskedStep = [&] (auto pair, Lanes from, auto inside) noexcept
        {
            Lanes last {};

#pragma GCC unroll 8
            for (int k = 0; k < registers; ++k)
            {
                const auto r = registers - 1 - k;
                const auto& below = out[skew - 1];
                const auto x = r == 0 ? shiftIn<decltype (pair)::value> (below[0], from) : shiftIn (below[r], below[r - 1]);
                const auto y = section (r, x);
                const auto mask = inside (r);

                x2[r] = mask ? x1[r] : x2[r];
                x1[r] = mask ? x : x1[r];
                y2[r] = mask ? y1[r] : y2[r];
                y1[r] = mask ? y : y1[r];
#pragma GCC unroll 4
                for (int d = window - 1; d > 0; --d)
                    out[d][r] = out[d - 1][r];
                out[0][r] = y;

                if (r == registers - 1)
                    last = y;
            }

            return last;
        };

        constexpr std::integral_constant<int, pairsPerRegister - 1> topPair {};

        const auto maskedSteps = [&] (int from, int to) noexcept
        {
            beginMasked();
            for (int t = from; t < to; ++t)
            {
                const Lanes now = (Lanes {} + (double) t);
                store (t, maskedStep (topPair, t < numSamples ? inputPair (left, right, t) : Lanes {}, [&] (int r)
                                      { return (start[r] <= now) & (start[r] > now - (double) numSamples); }));
            }
            endMasked();
        };

        const auto steps = numSamples + lag;

        if (numSamples <= lag)
        {
            maskedSteps (0, steps);
        }
        else
        {
            // In a block longer than the lag, a section is inside from step skew · section on and
            // outside again from step numSamples + skew · section, so the first and the last lag
            // steps have masks that are constants: unrolled, they cost little more than plain ones.
            // Their input and output go four samples at a time as in the plain steps, the rest
            // of the lag one at a time.
            constexpr int lagFours = lag / 4;
            beginMasked();

#pragma GCC unroll 8
            for (int four = 0; four < lagFours; ++four)
            {
                const auto in = loadFourPairs (left + 4 * four, right + 4 * four);

                forEachOfFour ([&] (auto j) noexcept
                               { maskedStep (std::integral_constant<int, j % pairsPerRegister> {}, in.registers[j / pairsPerRegister],
                                             [&] (int r)
                                             { return start[r] <= (double) (4 * four + j); }); });
            }

#pragma GCC unroll 4
            for (int t = 4 * lagFours; t < lag; ++t)
                maskedStep (topPair, inputPair (left, right, t), [&] (int r)
                            { return start[r] <= (double) t; });
            endMasked();

            // One step of every section; the first takes pair `pair` of from as its input.
            const auto step = [&] (auto pair, Lanes from) noexcept
            {
                Lanes last {};

#pragma GCC unroll 8
                for (int k = 0; k < registers; ++k)
                {
                    const auto r = registers - 1 - k;
                    const auto& below = skew == 1 ? y1 : skew == 2 ? y2
                                                                   : older[skew - 3];
                    const auto x = r == 0 ? shiftIn<decltype (pair)::value> (below[0], from) : shiftIn (below[r], below[r - 1]);
                    const auto y = section (r, x);
                    x2[r] = x1[r];
                    x1[r] = x;
#pragma GCC unroll 4
                    for (int d = olderSteps - 1; d > 0; --d)
                        older[d][r] = older[d - 1][r];
                    if (skew > 2)
                        older[0][r] = y2[r];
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
                const auto in = loadFourPairs (left + t, right + t);
                Lanes outputs[4];

                forEachOfFour ([&] (auto j) noexcept
                               { outputs[j] = step (std::integral_constant<int, j % pairsPerRegister> {},
                                                    in.registers[j / pairsPerRegister]); });

                storeFourPairs (left + t - lag, right + t - lag, gatherPairs<lastLane> (outputs));
            }

            for (; t < numSamples; ++t)
                store (t, step (std::integral_constant<int, pairsPerRegister - 1> {}, inputPair (left, right, t)));

            beginMasked();

#pragma GCC unroll 8
            for (int four = 0; four < lagFours; ++four)
            {
                Lanes outputs[4];

                forEachOfFour ([&] (auto j) noexcept
                               { outputs[j] = maskedStep (topPair, Lanes {}, [&] (int r)
                                                          { return start[r] > (double) (4 * four + j); }); });

                storeFourPairs (left + numSamples - lag + 4 * four, right + numSamples - lag + 4 * four, gatherPairs<lastLane> (outputs));
            }

#pragma GCC unroll 4
            for (int u = 4 * lagFours; u < lag; ++u)
                store (numSamples + u, maskedStep (topPair, Lanes {}, [&] (int r)
                                                   { return start[r] > (double) u; }));
            endMasked();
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

    template <int sections>
    constexpr int registersFor = (2 * sections + width - 1) / width;

    // Steps between neighbouring sections. With two or more sections to a register, a section's
    // input comes through a shuffle of its neighbour's output; the older that output, the less
    // the shuffle and the input's operation hold up the steps after it, until at four steps a
    // step waits on its own feedback only. Each step more keeps one more output a register and
    // adds a masked step at each end of a block per section. Measured at 512 samples, in ns a
    // stereo sample for four and five sections: AVX-512 2.87 and 3.29 at two steps, 1.85 and
    // 2.62 at four; AVX2, whose sixteen registers run out first, 2.67 and 3.62 at two, 2.28 and
    // 3.78 at three, so three for two registers and two for more. On two lanes the input is
    // the neighbour's output itself, and one step is enough.
    template <int registers>
    constexpr int skewFor = width == 2 ? 1 : width == 8 || registers == 1 ? 4
                                         : registers == 2                 ? 3
                                                                          : 2;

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
        case 1: return &wavefront<registersFor<1>, skewFor<registersFor<1>>, 1>;
        case 2: return &wavefront<registersFor<2>, skewFor<registersFor<2>>, 2>;
        case 3: return &wavefront<registersFor<3>, skewFor<registersFor<3>>, 3>;
        case 4: return &wavefront<registersFor<4>, skewFor<registersFor<4>>, 4>;
        case 5: return &wavefront<registersFor<5>, skewFor<registersFor<5>>, 5>;
        case 6: return &wavefront<registersFor<6>, skewFor<registersFor<6>>, 6>;
        case 7: return &wavefront<registersFor<7>, skewFor<registersFor<7>>, 7>;
        default: return &wavefront<registersFor<8>, skewFor<registersFor<8>>, 8>;
    }
}

CrossFeedKernel crossFeed() noexcept
{
    return &crossFeedBlock;
}

} // namespace korvel::dsp::kernels::PELLAR_KERNEL_PATH
