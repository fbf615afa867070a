#include "CrossFeed.h"
#include "VectorPath.h"

#if PELLAR_X86
    #include <immintrin.h>
#endif

namespace korvel::dsp
{

void CrossFeed::Crossover::prepare (double sampleRate)
{
    // Single-precision coefficients computed exactly as the framework's filter does, so the
    // bands keep its bits.
    g = (float) std::tan (juce::MathConstants<double>::pi * crossoverFrequency / sampleRate);
    R2 = (float) std::sqrt (2.0);
    h = (float) (1.0 / (1.0 + R2 * g + g * g));
    reset();
}

void CrossFeed::Crossover::reset() noexcept
{
    for (auto* s : { s1, s2, lowS3, lowS4, highS3, highS4 })
        s[0] = s[1] = 0.0f;
}

void CrossFeed::Crossover::snapToZero() noexcept
{
    for (auto* s : { s1, s2, lowS3, lowS4, highS3, highS4 })
        for (int c = 0; c < 2; ++c)
            juce::dsp::util::snapToZero (s[c]);
}

void CrossFeed::RingDelay::reset() noexcept
{
    std::fill (std::begin (pairs), std::end (pairs), 0.0f);
    writeIndex = 0;
}

CrossFeed::CrossFeed() = default;

void CrossFeed::clearHistory()
{
    crossDelay.reset();
    crossover.reset();
}

void CrossFeed::prepare (juce::dsp::ProcessSpec processSpec)
{
    bypassProcess.releaseResources();
    clearHistory();

    bypassProcess.prepare (processSpec, 0);
    crossDelay.delay = delayForSampleRate (processSpec.sampleRate);
    crossover.prepare (processSpec.sampleRate);
}

void CrossFeed::releaseResources()
{
    bypassProcess.releaseResources();
    clearHistory();
}

void CrossFeed::setBypassed (bool shouldBeBypassed)
{
    // Coming back from full bypass: no stale signal from before the bypass.
    if (! shouldBeBypassed && bypassProcess.isFullyBypassed())
    {
        bypassProcess.reset();
        clearHistory();
    }

    bypassProcess.setBypassed (shouldBeBypassed);
}

void CrossFeed::process (juce::AudioBuffer<float>& buffer)
{
    if (bypassProcess.isFullyBypassed())
        return;

    if (bypassProcess.isFullyActive())
    {
        crossFeedInPlace (buffer);
        return;
    }

    BypassableProcess::ScopedProcess scope (bypassProcess, buffer);
    crossFeedInPlace (buffer);
}

void CrossFeed::crossFeedInPlace (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() == 2);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto numSamples = buffer.getNumSamples();

#if PELLAR_X86
    if (getVectorPath() != VectorPath::plain)
        crossFeedTwoLane (left, right, numSamples);
    else
#endif
        crossFeedPlain (left, right, numSamples);

    // The framework's filter flushes tiny states at the end of every block it processes.
    crossover.snapToZero();
}

void CrossFeed::crossFeedPlain (float* left, float* right, int numSamples)
{
    auto& x = crossover;
    const auto g = x.g, R2 = x.R2, h = x.h;
    float* channels[] { left, right };

    for (int i = 0; i < numSamples; ++i)
    {
        float low[2], high[2];

        for (int c = 0; c < 2; ++c)
        {
            const auto input = channels[c][i];

            const auto yH = (input - (R2 + g) * x.s1[c] - x.s2[c]) * h;
            const auto yB = g * yH + x.s1[c];
            x.s1[c] = g * yH + yB;
            const auto yL = g * yB + x.s2[c];
            x.s2[c] = g * yB + yL;

            const auto lowH = (yL - (R2 + g) * x.lowS3[c] - x.lowS4[c]) * h;
            const auto lowB = g * lowH + x.lowS3[c];
            x.lowS3[c] = g * lowH + lowB;
            const auto lowL = g * lowB + x.lowS4[c];
            x.lowS4[c] = g * lowB + lowL;

            const auto highH = (yH - (R2 + g) * x.highS3[c] - x.highS4[c]) * h;
            const auto highB = g * highH + x.highS3[c];
            x.highS3[c] = g * highH + highB;
            const auto highL = g * highB + x.highS4[c];
            x.highS4[c] = g * highB + highL;

            low[c] = lowL;
            high[c] = highH;
        }

        auto* written = crossDelay.pairs + 2 * crossDelay.writeIndex;
        written[0] = high[0];
        written[1] = high[1];
        const auto* delayed = crossDelay.pairs + 2 * ((crossDelay.writeIndex - crossDelay.delay) & (RingDelay::size - 1));
        crossDelay.writeIndex = (crossDelay.writeIndex + 1) & (RingDelay::size - 1);

        for (int j = 0; j < 2; ++j)
        {
            const auto o = 1 - j;
            auto sum = 0.0f;
            sum += low[j] * lowDirectGain;
            sum += low[o] * lowCrossedGain;
            sum += high[j] * highDirectGain;
            sum += delayed[o] * highCrossedGain;
            channels[j][i] = sum;
        }
    }
}

#if PELLAR_X86
void CrossFeed::crossFeedTwoLane (float* left, float* right, int numSamples)
{
    auto& x = crossover;

    // Lanes: left and right of the shared first stage twice over; then the second stages as
    // left low, right low, left high, right high. Plain SSE arithmetic in the framework's
    // order, so each lane has the plain loop's bits.
    const auto k = _mm_set1_ps (x.R2 + x.g);
    const auto g = _mm_set1_ps (x.g);
    const auto h = _mm_set1_ps (x.h);
    const auto lowDirect = _mm_set1_ps (lowDirectGain);
    const auto lowCrossed = _mm_set1_ps (lowCrossedGain);
    const auto highDirect = _mm_set1_ps (highDirectGain);
    const auto highCrossed = _mm_set1_ps (highCrossedGain);

    auto s1 = _mm_set_ps (x.s1[1], x.s1[0], x.s1[1], x.s1[0]);
    auto s2 = _mm_set_ps (x.s2[1], x.s2[0], x.s2[1], x.s2[0]);
    auto s3 = _mm_set_ps (x.highS3[1], x.highS3[0], x.lowS3[1], x.lowS3[0]);
    auto s4 = _mm_set_ps (x.highS4[1], x.highS4[0], x.lowS4[1], x.lowS4[0]);

    auto* ring = crossDelay.pairs;
    auto writeIndex = crossDelay.writeIndex;
    const auto delay = crossDelay.delay;
    constexpr int mask = RingDelay::size - 1;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto pair = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
        const auto input = _mm_movelh_ps (pair, pair);

        const auto yH = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (input, _mm_mul_ps (k, s1)), s2), h);
        const auto gyH = _mm_mul_ps (g, yH);
        const auto yB = _mm_add_ps (gyH, s1);
        s1 = _mm_add_ps (gyH, yB);
        const auto gyB = _mm_mul_ps (g, yB);
        const auto yL = _mm_add_ps (gyB, s2);
        s2 = _mm_add_ps (gyB, yL);

        const auto second = _mm_movelh_ps (yL, yH);
        const auto zH = _mm_mul_ps (_mm_sub_ps (_mm_sub_ps (second, _mm_mul_ps (k, s3)), s4), h);
        const auto gzH = _mm_mul_ps (g, zH);
        const auto zB = _mm_add_ps (gzH, s3);
        s3 = _mm_add_ps (gzH, zB);
        const auto gzB = _mm_mul_ps (g, zB);
        const auto zL = _mm_add_ps (gzB, s4);
        s4 = _mm_add_ps (gzB, zL);

        // Low band: lanes 0 and 1 of zL; high band: lanes 2 and 3 of zH.
        const auto high = _mm_movehl_ps (zH, zH);
        _mm_storel_pi (reinterpret_cast<__m64*> (ring + 2 * writeIndex), high);
        const auto delayed = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (ring + 2 * ((writeIndex - delay) & mask)));
        writeIndex = (writeIndex + 1) & mask;

        const auto lowSwapped = _mm_shuffle_ps (zL, zL, _MM_SHUFFLE (3, 2, 0, 1));
        const auto delayedSwapped = _mm_shuffle_ps (delayed, delayed, _MM_SHUFFLE (3, 2, 0, 1));

        auto sum = _mm_add_ps (_mm_setzero_ps(), _mm_mul_ps (zL, lowDirect));
        sum = _mm_add_ps (sum, _mm_mul_ps (lowSwapped, lowCrossed));
        sum = _mm_add_ps (sum, _mm_mul_ps (high, highDirect));
        sum = _mm_add_ps (sum, _mm_mul_ps (delayedSwapped, highCrossed));

        _mm_store_ss (left + i, sum);
        _mm_store_ss (right + i, _mm_shuffle_ps (sum, sum, _MM_SHUFFLE (3, 2, 0, 1)));
    }

    crossDelay.writeIndex = writeIndex;

    alignas (16) float lanes[4][4];
    _mm_store_ps (lanes[0], s1);
    _mm_store_ps (lanes[1], s2);
    _mm_store_ps (lanes[2], s3);
    _mm_store_ps (lanes[3], s4);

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
#else
void CrossFeed::crossFeedTwoLane (float* left, float* right, int numSamples)
{
    crossFeedPlain (left, right, numSamples);
}
#endif

} // namespace korvel::dsp
