#pragma once

#include "dsp/Filters.h"
#include "dsp/VectorPath.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <cstring>
#include <string>
#include <vector>

namespace korvel::test
{

/** Every vector path this CPU can run, for tests that go over each. */
inline std::vector<korvel::dsp::VectorPath> runnableVectorPaths()
{
    std::vector<korvel::dsp::VectorPath> paths;

    for (const auto path : { korvel::dsp::VectorPath::sse2, korvel::dsp::VectorPath::avx2, korvel::dsp::VectorPath::avx512 })
        if (korvel::dsp::canRun (path))
            paths.push_back (path);

    return paths;
}

inline juce::dsp::ProcessSpec makeSpec (double sampleRate, int maximumBlockSize, int numChannels = 2)
{
    return { sampleRate, (juce::uint32) maximumBlockSize, (juce::uint32) numChannels };
}

/** Samples [start, start + length) of the signal, referred to, not copied. */
inline juce::AudioBuffer<float> region (juce::AudioBuffer<float>& signal, int start, int length)
{
    return juce::AudioBuffer<float> (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, length);
}

/** Calls function with consecutive blocks of at most blockSize samples of the signal,
    which it processes in place, the way a host would. */
template <typename Function>
void forEachBlock (juce::AudioBuffer<float>& signal, int blockSize, Function&& function)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        auto block = region (signal, start, std::min (blockSize, signal.getNumSamples() - start));
        function (block);
    }
}

/** Runs a signal block's process() over the signal in host-sized blocks. */
template <typename Block>
void processInBlocks (juce::AudioBuffer<float>& signal, int blockSize, Block& processor)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        auto block = region (signal, start, std::min (blockSize, signal.getNumSamples() - start));
        processor.process (block);
    }
}

inline juce::AudioBuffer<float> silence (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();
    return buffer;
}

/** A unit impulse at sample 0 on every channel. */
inline juce::AudioBuffer<float> impulse (int numChannels, int numSamples)
{
    auto buffer = silence (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        buffer.setSample (c, 0, 1.0f);

    return buffer;
}

/** Independent uniform noise on every channel, within ±amplitude. */
inline juce::AudioBuffer<float> noise (int numChannels, int numSamples, juce::int64 seed, float amplitude = 0.5f)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * amplitude);

    return buffer;
}

/** The same sine on every channel, continuing from sample index firstSample. */
inline juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequency, double sampleRate, float amplitude, juce::int64 firstSample = 0)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * frequency * (double) (firstSample + i) / sampleRate;
        const auto value = amplitude * (float) std::sin (phase);

        for (int c = 0; c < numChannels; ++c)
            buffer.setSample (c, i, value);
    }

    return buffer;
}

/** The response of a (decayed) impulse response at one frequency: its DFT there, in dB. */
inline double magnitudeDb (const float* impulseResponse, int length, double frequency, double sampleRate)
{
    const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    std::complex<double> sum;

    for (int n = 0; n < length; ++n)
        sum += (double) impulseResponse[n] * std::polar (1.0, -w * (double) n);

    return 20.0 * std::log10 (std::abs (sum));
}

/** The response of one section at a frequency, in dB: |H(e^jw)| from its coefficients. */
inline double responseDb (const korvel::dsp::filters::BiquadCoefficients& c, double frequency, double sampleRate)
{
    const auto z1 = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / sampleRate);
    const auto z2 = z1 * z1;
    return 20.0 * std::log10 (std::abs ((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2)));
}

/** The largest sample-to-sample difference on any channel over [start, end). */
inline float largestStep (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    auto largest = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = std::max (1, start); i < end; ++i)
            largest = std::max (largest, std::abs (buffer.getSample (c, i) - buffer.getSample (c, i - 1)));

    return largest;
}

/** Succeeds when both buffers hold the same bits in every sample (so -0 differs from +0
    and NaN equals itself); otherwise names the first sample that differs. */
inline testing::AssertionResult identicalSamples (const juce::AudioBuffer<float>& actual,
                                                  const juce::AudioBuffer<float>& expected)
{
    if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
        return testing::AssertionFailure() << "sizes differ";

    for (int c = 0; c < actual.getNumChannels(); ++c)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            if (std::memcmp (actual.getReadPointer (c, i), expected.getReadPointer (c, i), sizeof (float)) != 0)
                return testing::AssertionFailure() << "channel " << c << " sample " << i << ": " << actual.getSample (c, i)
                                                   << " instead of " << expected.getSample (c, i);

    return testing::AssertionSuccess();
}

/** Succeeds when every sample is within tolerance of the expected one. */
inline testing::AssertionResult samplesNear (const juce::AudioBuffer<float>& actual,
                                             const juce::AudioBuffer<float>& expected,
                                             double tolerance)
{
    if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
        return testing::AssertionFailure() << "sizes differ";

    for (int c = 0; c < actual.getNumChannels(); ++c)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            if (! (std::abs ((double) actual.getSample (c, i) - (double) expected.getSample (c, i)) <= tolerance))
                return testing::AssertionFailure() << "channel " << c << " sample " << i << ": " << actual.getSample (c, i)
                                                   << " instead of " << expected.getSample (c, i);

    return testing::AssertionSuccess();
}

/** A copy of samples [start, start + length) of every channel. */
inline juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    juce::AudioBuffer<float> part (buffer.getNumChannels(), length);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        part.copyFrom (c, 0, buffer, c, start, length);

    return part;
}

} // namespace korvel::test
