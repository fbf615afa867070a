#include "ChainTail.h"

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

    for (auto& lanes : fused)
        std::fill (std::begin (lanes), std::end (lanes), 0.0);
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

    bypassProcess.processInPlace (buffer, [&]
                                  { crossFeedInPlace (buffer); });
}

void CrossFeed::crossFeedInPlace (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() == 2);

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const auto numSamples = buffer.getNumSamples();

    const auto path = getVectorPath();

    if (path >= VectorPath::fourLane)
        crossFeedFourLane (left, right, numSamples);
    else if (path == VectorPath::twoLane)
        crossFeedTwoLane (left, right, numSamples);
    else
        crossFeedPlain (left, right, numSamples);

    finishBlock();
}

void CrossFeed::finishBlock() noexcept
{
    // The framework's filter flushes tiny states at the end of every block it processes.
    crossover.snapToZero();
}

void CrossFeed::crossFeedPlain (float* left, float* right, int numSamples)
{
    auto& x = crossover;
    const auto k = x.R2 + x.g, g = x.g, h = x.h;
    float* channels[] { left, right };

    for (int i = 0; i < numSamples; ++i)
    {
        float low[2], high[2];

        for (int c = 0; c < 2; ++c)
        {
            float yL, unusedLow;
            const auto yH = stateVariableStage (channels[c][i], x.s1[c], x.s2[c], k, g, h, yL);
            stateVariableStage (yL, x.lowS3[c], x.lowS4[c], k, g, h, low[c]);
            high[c] = stateVariableStage (yH, x.highS3[c], x.highS4[c], k, g, h, unusedLow);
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
    TwoLane lanes (*this);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto output = lanes.step (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)));
        _mm_store_ss (left + i, output);
        _mm_store_ss (right + i, _mm_shuffle_ps (output, output, _MM_SHUFFLE (3, 2, 0, 1)));
    }

    lanes.save();
}
#else
void CrossFeed::crossFeedTwoLane (float* left, float* right, int numSamples)
{
    crossFeedPlain (left, right, numSamples);
}
#endif

#if PELLAR_X86
void CrossFeed::crossFeedFourLane (float* left, float* right, int numSamples)
{
    processFourLane (left, right, numSamples, ChainTail (*this, left, right, numSamples));
}
#else
void CrossFeed::crossFeedFourLane (float* left, float* right, int numSamples)
{
    crossFeedPlain (left, right, numSamples);
}
#endif

#if PELLAR_X86
void CrossFeed::processTwoLane (float* left, float* right, int numSamples, const ChainTail& tailToUse) noexcept
{
    const auto tail = tailToUse;
    TwoLane lanes (*this);

    for (int i = 0; i < numSamples; ++i)
        tail.leave (i, lanes.step (tail.enter (i, _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)))));

    lanes.save();
}
#endif

#if PELLAR_HAS_AVX2_PATH
PELLAR_FOUR_LANE_TARGET void CrossFeed::processFourLane (float* left, float* right, int numSamples, const ChainTail& tail) noexcept
{
    FourLane lanes (*this);
    lanes.run (left, right, numSamples, tail);
    lanes.save();
}
#elif PELLAR_X86
// Never chosen where the four-lane paths are not built; the two-lane sums stand in.
void CrossFeed::processFourLane (float* left, float* right, int numSamples, const ChainTail& tail) noexcept
{
    processTwoLane (left, right, numSamples, tail);
}
#endif

} // namespace korvel::dsp
