#include "VectorPath.h"

#include "ChainTail.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if PELLAR_X86
    #include <immintrin.h>
#endif

namespace korvel::dsp
{

namespace
{
    VectorPath detectFastestPath() noexcept
    {
#if PELLAR_HAS_AVX2_PATH
        __builtin_cpu_init();

        if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        {
            if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl"))
                return VectorPath::fourLaneAvx512;

            return VectorPath::fourLane;
        }
#endif

#if PELLAR_X86
        return VectorPath::twoLane;
#else
        return VectorPath::plain;
#endif
    }

    // Found once when the plug-in is loaded, before any processor exists.
    const VectorPath fastestPath = detectFastestPath();

    // Read on the audio thread; written only by tests and the benchmark. Negative: the
    // fastest path.
    std::atomic<int> chosenPath { -1 };
} // namespace

VectorPath fastestVectorPath() noexcept
{
    return fastestPath;
}

VectorPath getVectorPath() noexcept
{
    const auto chosen = chosenPath.load (std::memory_order_relaxed);
    return chosen < 0 ? fastestPath : (VectorPath) chosen;
}

void setVectorPath (VectorPath path) noexcept
{
    chosenPath.store (std::min ((int) path, (int) fastestPath), std::memory_order_relaxed);
}

namespace kernels
{

#if PELLAR_X86
    namespace
    {
        // A stereo pair of samples as the two lanes of a register, from and to the blocks'
        // float channels or the cascade's double ones.
        inline __m128d loadPair (const double* left, const double* right, int i) noexcept
        {
            return _mm_loadh_pd (_mm_load_sd (left + i), right + i);
        }

        inline __m128d loadPair (const float* left, const float* right, int i) noexcept
        {
            return _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)));
        }

        inline void storePair (double* left, double* right, int i, __m128d pair) noexcept
        {
            _mm_storel_pd (left + i, pair);
            _mm_storeh_pd (right + i, pair);
        }

        inline void storePair (float* left, float* right, int i, __m128d pair) noexcept
        {
            const auto rounded = _mm_cvtpd_ps (pair);
            _mm_store_ss (left + i, rounded);
            _mm_store_ss (right + i, _mm_shuffle_ps (rounded, rounded, _MM_SHUFFLE (3, 2, 0, 1)));
        }

        /** Where the cascades put their output pairs unless a tail takes them. */
        template <typename Sample>
        struct PairStore
        {
            Sample* left;
            Sample* right;

            inline __attribute__ ((always_inline)) void operator() (int i, __m128d pair) const noexcept { storePair (left, right, i, pair); }
        };

        /** Keeps the lanes of previous where valid is all zeros, takes next where all ones. */
        inline __m128d select (__m128d valid, __m128d next, __m128d previous) noexcept
        {
            return _mm_or_pd (_mm_and_pd (valid, next), _mm_andnot_pd (valid, previous));
        }

        /** Both channels in one register, one register per section. Section s works on sample
            n - s while the loop is at n (a wavefront), so the sections of one step do not wait
            for each other and only each section's own feedback is carried from step to step.
            The first and last N - 1 steps of a block run with masks, so that sections outside
            the block keep their history; in between, pairs of steps rename the histories
            instead of moving them. Each lane forms the plain loop's sum in the same order and
            without fused operations (this code is compiled for plain x86-64), so it gets the
            plain loop's bits.
        */
        template <size_t N, typename Sample, typename Sink>
        struct TwoLaneWavefront
        {
            static constexpr int lag = (int) N - 1;

            __m128d c[5 * N];

            // x[n-1], x[n-2] and y[n-1], y[n-2] of every section.
            __m128d xs[2][N], ys[2][N];

            // The raw outputs of the last step, which feed the next sections while masks hold
            // some histories still.
            __m128d raw[N];

            Sample* left;
            Sample* right;
            int numSamples;
            Sink sink;

            /** One step with any slot roles: slot newer holds x[n-1] and y[n-1], the other one
                x[n-2] and y[n-2], and is overwritten with x[n] and y[n]. */
            template <bool masked, int newer>
            inline __attribute__ ((always_inline)) void stepWith (__m128d (&x12)[2][N], __m128d (&y12)[2][N], Sink& out, int n) noexcept
            {
                constexpr int older = 1 - newer;

                __m128d x[N];
                x[0] = (! masked || n < numSamples) ? loadPair (left, right, n) : _mm_setzero_pd();

                for (size_t s = 1; s < N; ++s)
                    x[s] = masked ? raw[s - 1] : y12[newer][s - 1];

                for (size_t s = 0; s < N; ++s)
                {
                    const auto* k = c + 5 * s;
                    const auto y = _mm_sub_pd (_mm_sub_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (k[0], x[s]), _mm_mul_pd (k[1], x12[newer][s])),
                                                                       _mm_mul_pd (k[2], x12[older][s])),
                                                           _mm_mul_pd (k[3], y12[newer][s])),
                                               _mm_mul_pd (k[4], y12[older][s]));

                    if constexpr (masked)
                    {
                        const auto sample = n - (int) s;
                        const auto valid = _mm_castsi128_pd (_mm_set1_epi64x (sample >= 0 && sample < numSamples ? -1LL : 0LL));
                        x12[older][s] = select (valid, x12[newer][s], x12[older][s]);
                        x12[newer][s] = select (valid, x[s], x12[newer][s]);
                        y12[older][s] = select (valid, y12[newer][s], y12[older][s]);
                        y12[newer][s] = select (valid, y, y12[newer][s]);
                        raw[s] = y;
                    }
                    else
                    {
                        x12[older][s] = x[s];
                        y12[older][s] = y;
                    }

                    if (s == N - 1)
                    {
                        const auto sample = n - lag;

                        if (! masked || (sample >= 0 && sample < numSamples))
                            out (sample, y);
                    }
                }
            }

            void maskedStep (int n) noexcept { stepWith<true, 0> (xs, ys, sink, n); }

            /** Runs pairs of unmasked steps from n while they fit in the block. */
            void runRenamedSteps (int& n) noexcept
            {
                __m128d x12[2][N], y12[2][N];
                auto out = sink;

                for (size_t s = 0; s < N; ++s)
                    for (size_t slot = 0; slot < 2; ++slot)
                    {
                        x12[slot][s] = xs[slot][s];
                        y12[slot][s] = ys[slot][s];
                    }

                for (; n + 2 <= numSamples; n += 2)
                {
                    stepWith<false, 0> (x12, y12, out, n);
                    stepWith<false, 1> (x12, y12, out, n + 1);
                }

                for (size_t s = 0; s < N; ++s)
                    for (size_t slot = 0; slot < 2; ++slot)
                    {
                        xs[slot][s] = x12[slot][s];
                        ys[slot][s] = y12[slot][s];
                    }

                sink = out;
            }
        };

        template <size_t N, typename Sample, typename Sink>
        void cascadeTwoLane (const StereoCascade<Sample>& block, Sink& sink) noexcept
        {
            const auto* coefficients = block.coefficients;
            auto* historyLeft = block.historyLeft;
            auto* historyRight = block.historyRight;
            const auto numSamples = block.numSamples;
            TwoLaneWavefront<N, Sample, Sink> k { {}, {}, {}, {}, block.left, block.right, numSamples, sink };

            for (size_t i = 0; i < 5 * N; ++i)
                k.c[i] = _mm_set1_pd (coefficients[i]);

            // Section s: x[n-1], x[n-2] are the previous section's outputs (the input's for
            // section 0), then y[n-1], y[n-2].
            const auto pairAt = [&] (size_t i)
            { return _mm_set_pd (historyRight[i], historyLeft[i]); };

            for (size_t s = 0; s < N; ++s)
            {
                k.xs[0][s] = pairAt (2 * s);
                k.xs[1][s] = pairAt (2 * s + 1);
                k.ys[0][s] = pairAt (2 * s + 2);
                k.ys[1][s] = pairAt (2 * s + 3);
                k.raw[s] = k.ys[0][s];
            }

            int n = 0;

            for (const auto end = std::min (k.lag, numSamples); n < end; ++n)
                k.maskedStep (n);

            if (numSamples > k.lag)
            {
                k.runRenamedSteps (n);

                // The masked steps that follow (all lanes on until the block ends) feed the
                // sections from the raw outputs again.
                for (size_t s = 0; s < N; ++s)
                    k.raw[s] = k.ys[0][s];
            }

            for (; n < numSamples + k.lag; ++n)
                k.maskedStep (n);

            sink = k.sink;
            storePair (historyLeft, historyRight, 0, k.xs[0][0]);
            storePair (historyLeft, historyRight, 1, k.xs[1][0]);

            for (size_t s = 0; s < N; ++s)
            {
                storePair (historyLeft, historyRight, (int) (2 * s + 2), k.ys[0][s]);
                storePair (historyLeft, historyRight, (int) (2 * s + 3), k.ys[1][s]);
            }
        }
    } // namespace
#endif

#if PELLAR_HAS_AVX2_PATH
    namespace
    {
    #define PELLAR_FOUR_LANE __attribute__ ((target ("avx2,fma"), always_inline)) inline

        /** The four-lane cascade: a register holds two neighbouring sections, each with both
            channels. Section s works on sample n - 4s while the loop is at n (a wavefront), so
            the two sections in a register never wait for each other: the input of a section is
            its predecessor's output from four steps before. The sum is ordered so that what
            arrives late comes last: the input (after the shuffle that brings it into place),
            then a2·y[n-2], then a1·y[n-1], and the skew of four steps keeps each of these
            paths within the four cycles of one fused multiply-add per step. The first and last
            4(N-1) steps of a block run with masks, so that sections outside the block keep
            their history.

            Every section runs divided by its own b0 and those before it (b0 of a shipped design
            is never 0), which saves a multiply per section: with the scaled signals
            u_s = y_s / (b0_0 ... b0_s), u_s[n] = u_(s-1)[n] + (b1/b0) u_(s-1)[n-1]
            + (b2/b0) u_(s-1)[n-2] - a1 u_s[n-1] - a2 u_s[n-2], and only the last output is
            multiplied back.
        */
        template <size_t N, typename Sample, typename Sink>
        struct FourLaneWavefront
        {
            static constexpr size_t groups = (N + 1) / 2;
            static constexpr int skew = 4;
            static constexpr int lag = skew * ((int) N - 1);

            __m256d c1[groups], c2[groups], a1[groups], a2[groups];

            // x[n-1], x[n-2] and y[n-1] ... y[n-4] of every section (the older outputs feed
            // the next section).
            __m256d xs[2][groups], ys[skew][groups];

            // The raw outputs of the last steps, which feed the next sections while masks hold
            // some histories still, and minus the lag of each lane's section.
            __m256d raw[skew][groups], laneOffset[groups];

            __m128d outputScale;
            __m256d length;
            Sample* left;
            Sample* right;
            int numSamples;
            Sink sink;

            /** One step with any slot roles: x12[xNew] and x12[xOld] hold x[n-1] and x[n-2],
                yy[y1], yy[y2] ... yy[yOldest] hold y[n-1] ... y[n-4]. */
            template <bool masked, int xNew, int xOld, int y1, int y2, int yOldest>
            PELLAR_FOUR_LANE void stepWith (__m256d (&x12)[2][groups], __m256d (&yy)[skew][groups], Sink& out, int n) noexcept
            {
                const auto input = (! masked || n < numSamples) ? loadPair (left, right, n) : _mm_setzero_pd();
                const auto& feed = masked ? raw[skew - 1] : yy[yOldest];

                __m256d x[groups];
                x[0] = _mm256_permute2f128_pd (_mm256_castpd128_pd256 (input), feed[0], 0x20);

                for (size_t g = 1; g < groups; ++g)
                    x[g] = _mm256_permute2f128_pd (feed[g - 1], feed[g], 0x21);

                __m256d y[groups];

                for (size_t g = 0; g < groups; ++g)
                {
                    auto t = _mm256_mul_pd (c2[g], x12[xOld][g]);
                    t = _mm256_fmadd_pd (c1[g], x12[xNew][g], t);
                    t = _mm256_add_pd (t, x[g]);
                    t = _mm256_fnmadd_pd (a2[g], yy[y2][g], t);
                    y[g] = _mm256_fnmadd_pd (a1[g], yy[y1][g], t);
                }

                if constexpr (masked)
                {
                    const auto zero = _mm256_setzero_pd();
                    const auto step = _mm256_set1_pd ((double) n);

                    for (size_t g = 0; g < groups; ++g)
                    {
                        const auto sampleOfLane = _mm256_add_pd (laneOffset[g], step);
                        const auto valid = _mm256_and_pd (_mm256_cmp_pd (sampleOfLane, zero, _CMP_GE_OQ),
                                                          _mm256_cmp_pd (sampleOfLane, length, _CMP_LT_OQ));

                        // Shifting form: the slots keep their roles while masks are on.
                        for (int age = skew - 1; age > 0; --age)
                            yy[age][g] = _mm256_blendv_pd (yy[age][g], yy[age - 1][g], valid);

                        yy[0][g] = _mm256_blendv_pd (yy[0][g], y[g], valid);
                        x12[1][g] = _mm256_blendv_pd (x12[1][g], x12[0][g], valid);
                        x12[0][g] = _mm256_blendv_pd (x12[0][g], x[g], valid);

                        for (int age = skew - 1; age > 0; --age)
                            raw[age][g] = raw[age - 1][g];

                        raw[0][g] = y[g];
                    }
                }
                else
                {
                    for (size_t g = 0; g < groups; ++g)
                    {
                        x12[xOld][g] = x[g];
                        yy[yOldest][g] = y[g];
                    }
                }

                constexpr size_t last = N - 1;
                const auto sample = n - lag;

                if (! masked || (sample >= 0 && sample < numSamples))
                {
                    const auto& lastGroup = y[last / 2];
                    const auto pair = (last % 2) == 0 ? _mm256_castpd256_pd128 (lastGroup) : _mm256_extractf128_pd (lastGroup, 1);
                    out (sample, _mm_mul_pd (pair, outputScale));
                }
            }

            PELLAR_FOUR_LANE void maskedStep (int n) noexcept
            {
                stepWith<true, 0, 1, 0, 1, skew - 1> (xs, ys, sink, n);
            }

            /** Step r of a turn of four unmasked steps, with the histories renamed rather than
                shifted: x goes into the older x slot and y into the oldest y slot, and the
                roles of the slots turn with r, back to the start after four steps. */
            template <int r>
            PELLAR_FOUR_LANE void renamedStep (__m256d (&x12)[2][groups], __m256d (&yy)[skew][groups], Sink& out, int n) noexcept
            {
                constexpr int xNew = r % 2, xOld = 1 - xNew;
                constexpr int y1 = (skew - r % skew) % skew;
                stepWith<false, xNew, xOld, y1, (y1 + 1) % skew, (y1 + skew - 1) % skew> (x12, yy, out, n);
            }

            /** Runs whole turns of unmasked steps from n while they fit in the block. */
            PELLAR_FOUR_LANE void runRenamedSteps (int& n) noexcept
            {
                static_assert (skew == 4, "one turn is four steps");
                __m256d x12[2][groups], yy[skew][groups];
                auto out = sink;

                for (size_t g = 0; g < groups; ++g)
                {
                    x12[0][g] = xs[0][g];
                    x12[1][g] = xs[1][g];

                    for (int age = 0; age < skew; ++age)
                        yy[age][g] = ys[age][g];
                }

                for (; n + 4 <= numSamples; n += 4)
                {
                    renamedStep<0> (x12, yy, out, n);
                    renamedStep<1> (x12, yy, out, n + 1);
                    renamedStep<2> (x12, yy, out, n + 2);
                    renamedStep<3> (x12, yy, out, n + 3);
                }

                for (int age = 0; age < skew; ++age)
                    for (size_t g = 0; g < groups; ++g)
                        ys[age][g] = yy[age][g];

                for (size_t g = 0; g < groups; ++g)
                {
                    xs[0][g] = x12[0][g];
                    xs[1][g] = x12[1][g];
                }

                sink = out;
            }
        };

        template <size_t N, typename Sample, typename Sink>
        PELLAR_FOUR_LANE void runFourLane (const StereoCascade<Sample>& block, Sink& sink) noexcept
        {
            const auto [coefficients, historyLeft, historyRight, scaledLeft, scaledRight, left, right, numSamples] = block;
            using Kernel = FourLaneWavefront<N, Sample, Sink>;
            constexpr size_t groups = Kernel::groups;
            constexpr int skew = Kernel::skew;
            Kernel k { {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, left, right, numSamples, sink };

            // Per section s (and a silent one beyond N that fills the last register): the
            // scaled coefficients, the scale of its output, and per channel its scaled x[n-1],
            // x[n-2] (the previous section's outputs, or the input's for section 0), y[n-1],
            // y[n-2].
            double coefficient[N + 1][4] {};
            double scale[N + 1] {};
            double history[N + 1][2][4] {};

            // The scale of history entry i: 1 for the input's, that of the section for the
            // outputs of each section.
            double scaleOf[2 * N + 2] { 1.0, 1.0 };
            auto inputScale = 1.0;

            for (size_t s = 0; s < N; ++s)
            {
                const auto* c = coefficients + 5 * s;
                scale[s] = inputScale * c[0];
                scaleOf[2 * s + 2] = scaleOf[2 * s + 3] = scale[s];
                coefficient[s][0] = c[1] / c[0];
                coefficient[s][1] = c[2] / c[0];
                coefficient[s][2] = c[3];
                coefficient[s][3] = c[4];
                inputScale = scale[s];
            }

            // The scaled history this path left behind continues exactly, as long as the
            // history has not been changed since (a reset, another path): dividing again
            // could differ in the last bit, and then so could the output of a block split in
            // two from that of the whole block.
            for (size_t channel = 0; channel < 2; ++channel)
            {
                const auto* h = channel == 0 ? historyLeft : historyRight;
                auto* scaled = channel == 0 ? scaledLeft : scaledRight;
                auto unchanged = true;

                for (size_t i = 0; i < 2 * N + 2; ++i)
                    unchanged = unchanged && scaled[i] * scaleOf[i] == h[i];

                for (size_t i = 0; i < 2 * N + 2 && ! unchanged; ++i)
                    scaled[i] = h[i] / scaleOf[i];

                for (size_t s = 0; s < N; ++s)
                    for (size_t index = 0; index < 4; ++index)
                        history[s][channel][index] = scaled[2 * s + index];
            }

            for (size_t g = 0; g < groups; ++g)
            {
                const auto lo = 2 * g, hi = lo + 1;
                alignas (32) double lanes[9][4];

                for (size_t index = 0; index < 4; ++index)
                {
                    lanes[index][0] = lanes[index][1] = coefficient[lo][index];
                    lanes[index][2] = lanes[index][3] = coefficient[hi][index];
                    lanes[4 + index][0] = history[lo][0][index];
                    lanes[4 + index][1] = history[lo][1][index];
                    lanes[4 + index][2] = history[hi][0][index];
                    lanes[4 + index][3] = history[hi][1][index];
                }

                // The silent section is never inside the block.
                lanes[8][0] = lanes[8][1] = -(double) (skew * (int) lo);
                lanes[8][2] = lanes[8][3] = hi < N ? -(double) (skew * (int) hi) : -1.0e9;

                k.c1[g] = _mm256_load_pd (lanes[0]);
                k.c2[g] = _mm256_load_pd (lanes[1]);
                k.a1[g] = _mm256_load_pd (lanes[2]);
                k.a2[g] = _mm256_load_pd (lanes[3]);
                k.xs[0][g] = _mm256_load_pd (lanes[4]);
                k.xs[1][g] = _mm256_load_pd (lanes[5]);
                k.ys[0][g] = _mm256_load_pd (lanes[6]);
                k.ys[1][g] = _mm256_load_pd (lanes[7]);
                k.laneOffset[g] = _mm256_load_pd (lanes[8]);

                for (int age = 2; age < skew; ++age)
                    k.ys[age][g] = _mm256_setzero_pd();

                for (int age = 0; age < skew; ++age)
                    k.raw[age][g] = k.ys[age][g];
            }

            k.outputScale = _mm_set1_pd (scale[N - 1]);
            k.length = _mm256_set1_pd ((double) numSamples);

            int n = 0;

            for (const auto end = std::min (Kernel::lag, numSamples); n < end; ++n)
                k.maskedStep (n);

            if (numSamples > Kernel::lag)
            {
                k.runRenamedSteps (n);

                // The masked steps that follow (all lanes on until the block ends) feed the
                // sections from the raw outputs again.
                for (int age = 0; age < skew; ++age)
                    for (size_t g = 0; g < groups; ++g)
                        k.raw[age][g] = k.ys[age][g];
            }

            for (; n < numSamples + Kernel::lag; ++n)
                k.maskedStep (n);

            sink = k.sink;

            for (size_t g = 0; g < groups; ++g)
            {
                alignas (32) double values[4][4];
                _mm256_store_pd (values[0], k.xs[0][g]);
                _mm256_store_pd (values[1], k.xs[1][g]);
                _mm256_store_pd (values[2], k.ys[0][g]);
                _mm256_store_pd (values[3], k.ys[1][g]);

                for (size_t half = 0; half < 2; ++half)
                {
                    const auto s = 2 * g + half;

                    if (s >= N)
                        continue;

                    for (size_t channel = 0; channel < 2; ++channel)
                    {
                        auto* scaled = channel == 0 ? scaledLeft : scaledRight;
                        const auto lane = 2 * half + channel;

                        if (s == 0)
                        {
                            scaled[0] = values[0][lane];
                            scaled[1] = values[1][lane];
                        }

                        scaled[2 * s + 2] = values[2][lane];
                        scaled[2 * s + 3] = values[3][lane];
                    }
                }
            }
            for (size_t channel = 0; channel < 2; ++channel)
            {
                auto* h = channel == 0 ? historyLeft : historyRight;
                const auto* scaled = channel == 0 ? scaledLeft : scaledRight;

                for (size_t i = 0; i < 2 * N + 2; ++i)
                    h[i] = scaled[i] * scaleOf[i];
            }
        }

        // The same code for processors with AVX-512, whose 32 vector registers hold every
        // section's history at once instead of spilling some of it; the arithmetic, and so
        // every bit, is the same.
        template <size_t N, typename Sample, typename Sink>
        __attribute__ ((target ("avx2,fma"))) void cascadeFourLane (const StereoCascade<Sample>& block, Sink& sink) noexcept
        {
            runFourLane<N> (block, sink);
        }

        template <size_t N, typename Sample, typename Sink>
        __attribute__ ((target ("avx2,fma,avx512f,avx512vl"))) void cascadeFourLaneWithMoreRegisters (const StereoCascade<Sample>& block, Sink& sink) noexcept
        {
            runFourLane<N> (block, sink);
        }

        /** The scaled form needs every b0 to be a finite non-zero number. */
        bool hasUsableGains (const double* coefficients, size_t numSections) noexcept
        {
            auto scale = 1.0;

            for (size_t s = 0; s < numSections; ++s)
            {
                scale *= coefficients[5 * s];

                if (! std::isnormal (coefficients[5 * s]) || ! std::isnormal (scale))
                    return false;
            }

            return true;
        }
    } // namespace
#endif

    namespace
    {
        template <size_t N, typename Sample, typename Sink>
        void runCascade (VectorPath path, const StereoCascade<Sample>& block, Sink& sink) noexcept
        {
            if (block.numSamples <= 0)
                return;

#if PELLAR_HAS_AVX2_PATH
            if (path >= VectorPath::fourLane && hasUsableGains (block.coefficients, N))
            {
                if (path == VectorPath::fourLaneAvx512)
                    cascadeFourLaneWithMoreRegisters<N> (block, sink);
                else
                    cascadeFourLane<N> (block, sink);

                return;
            }
#endif

#if PELLAR_X86
            cascadeTwoLane<N> (block, sink);
#else
            juce::ignoreUnused (path, block, sink);
#endif
        }
    } // namespace

    template <size_t N, typename Sample>
    void cascadeStereo (VectorPath path, const StereoCascade<Sample>& block) noexcept
    {
#if PELLAR_X86
        PairStore<Sample> store { block.left, block.right };
        runCascade<N> (path, block, store);
#else
        juce::ignoreUnused (path, block);
#endif
    }

    template <size_t N>
    void cascadeStereo (VectorPath path, const StereoCascade<float>& block, ChainTail& tail) noexcept
    {
        runCascade<N> (path, block, tail);
    }

    // The voicing filter is the one the tail runs in.
    template void cascadeStereo<5> (VectorPath, const StereoCascade<float>&, ChainTail&) noexcept;

#define PELLAR_CASCADE_STEREO(N)                                                                    \
    template void cascadeStereo<N, float> (VectorPath, const StereoCascade<float>&) noexcept; \
    template void cascadeStereo<N, double> (VectorPath, const StereoCascade<double>&) noexcept;

    PELLAR_CASCADE_STEREO (1)
    PELLAR_CASCADE_STEREO (2)
    PELLAR_CASCADE_STEREO (3)
    PELLAR_CASCADE_STEREO (4)
    PELLAR_CASCADE_STEREO (5)
    PELLAR_CASCADE_STEREO (6)

#undef PELLAR_CASCADE_STEREO

} // namespace kernels

} // namespace korvel::dsp
