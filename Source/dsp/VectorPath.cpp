#include "VectorPath.h"

#include "ChainTail.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>
#include <utility>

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

        /** Both channels of one section in an SSE2 register. Each lane forms the plain loop's
            sum in the same order and without fused operations, so it gets the plain loop's
            bits. */
        struct TwoLanes
        {
            using Register = __m128d;
            static constexpr size_t sectionsPerRegister = 1;
            static constexpr int skew = 1;
            static constexpr bool scaled = false;
            static constexpr bool turnsAtOnce = false;
            static constexpr bool chained = true;

            static Register broadcast (double value) noexcept { return _mm_set1_pd (value); }
            static void store (double* lanes, Register r) noexcept { _mm_storeu_pd (lanes, r); }
            static Register add (Register a, Register b) noexcept { return _mm_add_pd (a, b); }

            static Register select (Register valid, Register next, Register previous) noexcept
            {
                return _mm_or_pd (_mm_and_pd (valid, next), _mm_andnot_pd (valid, previous));
            }

            static Register isInside (Register sample, Register length) noexcept
            {
                return _mm_and_pd (_mm_cmpge_pd (sample, _mm_setzero_pd()), _mm_cmplt_pd (sample, length));
            }

            static Register ofPairs (const __m128d (&pairs)[1]) noexcept { return pairs[0]; }
            static Register inputOf (__m128d input, Register) noexcept { return input; }
            static __m128d pairOf (Register r, size_t) noexcept { return r; }

            static Register section (Register b0, Register b1, Register b2, Register a1, Register a2, Register x, Register x1, Register x2, Register y1, Register y2) noexcept
            {
                return _mm_sub_pd (_mm_sub_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (b0, x), _mm_mul_pd (b1, x1)), _mm_mul_pd (b2, x2)),
                                               _mm_mul_pd (a1, y1)),
                                   _mm_mul_pd (a2, y2));
            }
        };

        namespace twoLane
        {
    #include "VectorPathKernel.inl"
        } // namespace twoLane
    } // namespace
#endif

#if PELLAR_HAS_AVX2_PATH
    #if defined(__clang__)
        #pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
    #else
        #pragma GCC push_options
        #pragma GCC target("avx2,fma")
    #endif
    namespace
    {
        /** Two sections per register, each with both channels. The sum is ordered so that
            what arrives late comes last: the input (after the shuffle that brings it into
            place), then a2·y[n-2], then a1·y[n-1], so that each section's own feedback is one
            fused multiply-add. The input takes three operations and a shuffle to reach the
            output, which three steps cover with a register's worth of sections working in
            each; four would hold one more history in each of the sixteen registers, which
            then spill. Fused, and scaled by b0: the last bits may differ from the plain
            loop's. */
        struct FourLanes
        {
            using Register = __m256d;
            static constexpr size_t sectionsPerRegister = 2;
            static constexpr int skew = 3;
            static constexpr bool scaled = true;
            static constexpr bool turnsAtOnce = true;
            static constexpr bool chained = false;

            static Register broadcast (double value) noexcept { return _mm256_set1_pd (value); }
            static void store (double* lanes, Register r) noexcept { _mm256_storeu_pd (lanes, r); }
            static Register add (Register a, Register b) noexcept { return _mm256_add_pd (a, b); }
            static Register select (Register valid, Register next, Register previous) noexcept { return _mm256_blendv_pd (previous, next, valid); }

            static Register isInside (Register sample, Register length) noexcept
            {
                return _mm256_and_pd (_mm256_cmp_pd (sample, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd (sample, length, _CMP_LT_OQ));
            }

            static Register ofPairs (const __m128d (&pairs)[2]) noexcept { return _mm256_set_m128d (pairs[1], pairs[0]); }

            static Register inputOf (__m128d input, Register last) noexcept
            {
                return _mm256_permute2f128_pd (_mm256_castpd128_pd256 (input), last, 0x20);
            }

            static __m128d pairOf (Register r, size_t half) noexcept
            {
                return half == 0 ? _mm256_castpd256_pd128 (r) : _mm256_extractf128_pd (r, 1);
            }

            /** The four pairs of a turn, two to a register, and the output of an even step
                while it waits for the next one's. */
            struct Turn
            {
                Register pairs[2], even;
            };

            static Turn loadTurn (const float* left, const float* right) noexcept
            {
                const auto l = _mm_loadu_ps (left), r = _mm_loadu_ps (right);
                Turn turn;
                turn.pairs[0] = _mm256_cvtps_pd (_mm_unpacklo_ps (l, r));
                turn.pairs[1] = _mm256_cvtps_pd (_mm_unpackhi_ps (l, r));
                turn.even = turn.pairs[0];
                return turn;
            }

            template <int k>
            static Register turnInputOf (const Turn& turn, Register last) noexcept
            {
                return _mm256_permute2f128_pd (turn.pairs[k / 2], last, k % 2 == 0 ? 0x20 : 0x21);
            }

            template <int k, size_t half>
            static void gather (Turn& turn, Register y) noexcept
            {
                if constexpr (k % 2 == 0)
                    turn.even = y;
                else
                    turn.pairs[k / 2] = _mm256_permute2f128_pd (turn.even, y, half == 0 ? 0x20 : 0x31);
            }

            static void storeTurn (const Turn& turn, __m128d scale, float* left, float* right) noexcept
            {
                const auto factor = _mm256_broadcastsd_pd (scale);
                const auto first = _mm256_cvtpd_ps (_mm256_mul_pd (turn.pairs[0], factor));
                const auto second = _mm256_cvtpd_ps (_mm256_mul_pd (turn.pairs[1], factor));
                _mm_storeu_ps (left, _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
                _mm_storeu_ps (right, _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
            }

            static Register section (Register, Register c1, Register c2, Register a1, Register a2, Register x, Register x1, Register x2, Register y1, Register y2) noexcept
            {
                auto t = _mm256_mul_pd (c2, x2);
                t = _mm256_fmadd_pd (c1, x1, t);
                t = _mm256_add_pd (t, x);
                t = _mm256_fnmadd_pd (a2, y2, t);
                return _mm256_fnmadd_pd (a1, y1, t);
            }
        };

        namespace fourLane
        {
    #include "VectorPathKernel.inl"
        } // namespace fourLane
    } // namespace
    #if defined(__clang__)
        #pragma clang attribute pop
    #else
        #pragma GCC pop_options
    #endif

    // The same code for processors with AVX-512: four sections per register, and
    // 32 registers that hold every section's history at once instead of spilling some of it.
    // Each lane runs the four-lane arithmetic, and so gives every bit the same.
    #if defined(__clang__)
        #pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl"))), apply_to = function)
    #else
        #pragma GCC push_options
        #pragma GCC target("avx2,fma,avx512f,avx512vl")
    #endif
    namespace
    {
        struct EightLanes
        {
            using Register = __m512d;
            static constexpr size_t sectionsPerRegister = 4;

            // With one or two registers of sections a step is shorter, and the input takes
            // one more step to reach the output.
            static constexpr int skew = 4;
            static constexpr bool scaled = FourLanes::scaled;
            static constexpr bool turnsAtOnce = true;
            static constexpr bool chained = false;

            static Register broadcast (double value) noexcept { return _mm512_set1_pd (value); }
            static void store (double* lanes, Register r) noexcept { _mm512_storeu_pd (lanes, r); }
            static Register add (Register a, Register b) noexcept { return _mm512_add_pd (a, b); }
            static Register select (__mmask8 valid, Register next, Register previous) noexcept { return _mm512_mask_blend_pd (valid, previous, next); }

            static __mmask8 isInside (Register sample, Register length) noexcept
            {
                return _mm512_cmp_pd_mask (sample, _mm512_setzero_pd(), _CMP_GE_OQ) & _mm512_cmp_pd_mask (sample, length, _CMP_LT_OQ);
            }

            static Register ofPairs (const __m128d (&pairs)[4]) noexcept
            {
                const auto low = _mm512_castpd256_pd512 (_mm256_set_m128d (pairs[1], pairs[0]));
                const auto high = _mm512_castpd256_pd512 (_mm256_set_m128d (pairs[3], pairs[2]));
                return _mm512_permutex2var_pd (low, _mm512_setr_epi64 (0, 1, 2, 3, 8, 9, 10, 11), high);
            }

            // The samples in front of the last register's first three places.
            static Register inputOf (__m128d input, Register last) noexcept
            {
                const auto before = _mm512_castps_pd (_mm512_broadcast_f32x4 (_mm_castpd_ps (input)));
                return _mm512_castsi512_pd (_mm512_alignr_epi64 (_mm512_castpd_si512 (last), _mm512_castpd_si512 (before), 6));
            }

            static __m128d pairOf (Register r, size_t quarter) noexcept
            {
                const auto asFloats = _mm512_castpd_ps (r);

                switch (quarter)
                {
                    case 0: return _mm512_castpd512_pd128 (r);
                    case 1: return _mm_castps_pd (_mm512_extractf32x4_ps (asFloats, 1));
                    case 2: return _mm_castps_pd (_mm512_extractf32x4_ps (asFloats, 2));
                    default: return _mm_castps_pd (_mm512_extractf32x4_ps (asFloats, 3));
                }
            }

            /** The four samples of each channel of a turn, left in the lower half of one
                register and right in the upper, and its outputs as they are gathered into the
                same order. Each step's input pair and each output pair is moved by one shuffle
                of two registers, and the samples are converted a whole turn at a time: with
                sections four to a register, shuffles are what a step runs short of. */
            struct Turn
            {
                Register samples, gathered;
            };

            static Turn loadTurn (const float* left, const float* right) noexcept
            {
                const auto both = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (left)), _mm_loadu_ps (right), 1);
                return { _mm512_cvtps_pd (both), _mm512_setzero_pd() };
            }

            template <int k>
            static Register turnInputOf (const Turn& turn, Register last) noexcept
            {
                return _mm512_permutex2var_pd (turn.samples, _mm512_setr_epi64 (k, 4 + k, 8, 9, 10, 11, 12, 13), last);
            }

            // Output pair k, from quarter q of y, goes to places k and 4 + k; the places
            // before them come from the pairs gathered so far.
            template <int k, size_t quarter>
            static void gather (Turn& turn, Register y) noexcept
            {
                constexpr int left = 8 + 2 * (int) quarter, right = left + 1;

                if constexpr (k == 0)
                    turn.gathered = y;
                else if constexpr (k == 1)
                    turn.gathered = _mm512_permutex2var_pd (turn.gathered, _mm512_setr_epi64 (left - 8, left, 0, 0, right - 8, right, 0, 0), y);
                else if constexpr (k == 2)
                    turn.gathered = _mm512_permutex2var_pd (turn.gathered, _mm512_setr_epi64 (0, 1, left, 0, 4, 5, right, 0), y);
                else
                    turn.gathered = _mm512_permutex2var_pd (turn.gathered, _mm512_setr_epi64 (0, 1, 2, left, 4, 5, 6, right), y);
            }

            static void storeTurn (const Turn& turn, __m128d scale, float* left, float* right) noexcept
            {
                const auto rounded = _mm512_cvtpd_ps (_mm512_mul_pd (turn.gathered, _mm512_broadcastsd_pd (scale)));
                _mm_storeu_ps (left, _mm256_castps256_ps128 (rounded));
                _mm_storeu_ps (right, _mm256_extractf128_ps (rounded, 1));
            }

            static Register section (Register, Register c1, Register c2, Register a1, Register a2, Register x, Register x1, Register x2, Register y1, Register y2) noexcept
            {
                auto t = _mm512_mul_pd (c2, x2);
                t = _mm512_fmadd_pd (c1, x1, t);
                t = _mm512_add_pd (t, x);
                t = _mm512_fnmadd_pd (a2, y2, t);
                return _mm512_fnmadd_pd (a1, y1, t);
            }
        };

        namespace fourLaneAvx512
        {
    #include "VectorPathKernel.inl"
        } // namespace fourLaneAvx512
    } // namespace
    #if defined(__clang__)
        #pragma clang attribute pop
    #else
        #pragma GCC pop_options
    #endif

    namespace
    {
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
                    fourLaneAvx512::runWavefront<EightLanes, N> (block, sink);
                else
                    fourLane::runWavefront<FourLanes, N> (block, sink);

                return;
            }
#endif

#if PELLAR_X86
            twoLane::runWavefront<TwoLanes, N> (block, sink);
#else
            (void) path;
            (void) sink;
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
        (void) path;
        (void) block;
#endif
    }

#if PELLAR_X86
    template <size_t N>
    void cascadeStereo (const StereoCascade<float>& block, double* left, double* right) noexcept
    {
        PairStore<double> store { left, right };

        if (block.numSamples > 0)
            twoLane::runWavefront<TwoLanes, N> (block, store);
    }

    template <size_t N>
    void cascadeStereo (const StereoCascade<double>& block, const ChainTail& tail) noexcept
    {
        if (block.numSamples > 0)
            twoLane::runWavefrontWithTail<TwoLanes, N, CrossFeed::TwoLane> (block, tail);
    }

    // The voicing filter, whose last sections the tail runs with.
    template void cascadeStereo<5 - voicingSectionsWithTail> (const StereoCascade<float>&, double*, double*) noexcept;
    template void cascadeStereo<voicingSectionsWithTail> (const StereoCascade<double>&, const ChainTail&) noexcept;
#endif

#define PELLAR_CASCADE_STEREO(N)                                                              \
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
