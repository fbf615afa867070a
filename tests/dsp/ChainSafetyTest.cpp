#include "ChainSettings.h"
#include "TestSignals.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <functional>

// What a monitoring plug-in must hold whatever the host does: no exploding or non-finite
// sample at any sample rate a host or an interface offers, and in safe mode nothing beyond
// full scale, while every switch moves.
namespace
{
using korvel::AudioPluginAudioProcessor;
using namespace korvel::test;

const double everySampleRate[] { 8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 };

/** The first sample that is not finite or exceeds the bound, if any. */
struct Excess
{
    bool found = false;
    int channel = 0, sample = 0;
    float value = 0.0f;

    void check (const juce::AudioBuffer<float>& block, int firstSample, float bound)
    {
        for (int c = 0; c < block.getNumChannels() && ! found; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const auto x = block.getSample (c, i);

                if (! (std::abs (x) <= bound))
                {
                    found = true;
                    channel = c;
                    sample = firstSample + i;
                    value = x;
                    break;
                }
            }
    }

    std::string describe() const
    {
        return "channel " + std::to_string (channel) + ", sample " + std::to_string (sample) + ": " + std::to_string (value);
    }
};

juce::MidiBuffer midi;

// Full scale is 1; stable curves of a few decibels keep a full-scale input far below this,
// while an unstable section runs away past it within a few dozen samples.
constexpr float generousBound = 8.0f;

/** A pink-ish spectrum (Paul Kellet's economy filter over white noise), scaled so that its
    largest sample on each channel reaches peak. */
juce::AudioBuffer<float> pinkNoise (int numSamples, juce::int64 seed, float peak)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int c = 0; c < 2; ++c)
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        auto largest = 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto white = random.nextDouble() * 2.0 - 1.0;
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            const auto x = (float) (b0 + b1 + b2 + white * 0.1848);
            buffer.setSample (c, i, x);
            largest = std::max (largest, std::abs (x));
        }

        buffer.applyGain (c, 0, numSamples, peak / largest);
    }

    return buffer;
}

/** A full-scale periodic waveform, a different fundamental on each channel. */
template <typename Shape>
juce::AudioBuffer<float> periodic (int numSamples, double sampleRate, Shape&& shape)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    const double fundamentals[] { 100.0, 73.0 };

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto phase = std::fmod (fundamentals[c] * i / sampleRate, 1.0);
            buffer.setSample (c, i, shape (phase));
        }

    return buffer;
}

/** A full-scale logarithmic sine sweep from 20 Hz to 0.45 of the sample rate, in opposite
    phase on the two channels. */
juce::AudioBuffer<float> sweep (int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    const auto f0 = 20.0, f1 = 0.45 * sampleRate;
    const auto duration = numSamples / sampleRate;
    const auto k = std::log (f1 / f0);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = i / sampleRate;
        const auto phase = juce::MathConstants<double>::twoPi * f0 * duration / k * (std::exp (t / duration * k) - 1.0);
        const auto x = (float) std::sin (phase);
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, -x);
    }

    return buffer;
}
} // namespace

TEST (ChainSafety, EverySettingStaysFiniteAndBoundedAtEverySampleRateFromPrepareOn)
{
    // Each setting is in place before prepareToPlay, as when a host opens a saved project,
    // so any section the setting does not use starts its fade-out from active.
    constexpr int blockSize = 512;

    for (const auto sampleRate : everySampleRate)
    {
        const auto length = (int) (sampleRate * 0.25);
        const auto input = noise (2, length, 5, 1.0f);

        for (int k = 0; k < Settings::count; ++k)
        {
            const auto settings = Settings::number (k);
            AudioPluginAudioProcessor processor;
            apply (processor, settings);
            processor.prepareToPlay (sampleRate, blockSize);

            auto signal = input;
            Excess excess;

            for (int start = 0; start < length && ! excess.found; start += blockSize)
            {
                auto block = region (signal, start, std::min (blockSize, length - start));
                processor.processBlock (block, midi);
                excess.check (block, start, generousBound);
            }

            EXPECT_FALSE (excess.found) << sampleRate << " Hz, " << settings.describe() << ": " << excess.describe();
        }
    }
}

TEST (ChainSafety, StaysFiniteAndBoundedAtEverySampleRateWhileSettingsSwitch)
{
    // Every setting in turn, each held a little longer than a fade, on blocks of varying length.
    constexpr int maximumBlockSize = 256;

    for (const auto sampleRate : everySampleRate)
    {
        AudioPluginAudioProcessor processor;
        processor.prepareToPlay (sampleRate, maximumBlockSize);

        const auto samplesPerSetting = (int) (sampleRate * 0.015);
        const auto length = samplesPerSetting * Settings::count;
        auto signal = noise (2, length, 9, 1.0f);
        juce::Random lengths (3);
        Excess excess;
        int settingIndex = -1;

        for (int start = 0; start < length && ! excess.found;)
        {
            if (start / samplesPerSetting != settingIndex)
            {
                settingIndex = start / samplesPerSetting;
                apply (processor, Settings::number (settingIndex));
            }

            auto block = region (signal, start, std::min (1 + lengths.nextInt (maximumBlockSize), length - start));
            processor.processBlock (block, midi);
            excess.check (block, start, generousBound);
            start += block.getNumSamples();
        }

        EXPECT_FALSE (excess.found) << sampleRate << " Hz, at " << Settings::number (settingIndex).describe() << ": "
                                    << excess.describe();
    }
}

TEST (ChainSafety, SafeModeNeverLeavesFullScaleWhileExternalizationSwitches)
{
    struct Signal
    {
        const char* name;
        std::function<juce::AudioBuffer<float> (int, double)> make;
    };

    const Signal signals[] {
        { "square", [] (int n, double rate)
          { return periodic (n, rate, [] (double phase)
                             { return phase < 0.5 ? 1.0f : -1.0f; }); } },
        { "sawtooth", [] (int n, double rate)
          { return periodic (n, rate, [] (double phase)
                             { return (float) (2.0 * phase - 1.0); }); } },
        { "pink noise at +6 dBFS", [] (int n, double)
          { return pinkNoise (n, n, 2.0f); } },
        { "sweep", [] (int n, double rate)
          { return sweep (n, rate); } },
    };

    constexpr int maximumBlockSize = 512;

    for (const auto sampleRate : { 11025.0, 44100.0, 48000.0, 96000.0 })
        for (const auto& signal : signals)
            for (int k = 0; k < 8; ++k)
            {
                // Material, voicing and the starting externalization; safe mode, no bypass.
                auto first = Settings::number (k);
                first.gainIndex = 2;
                auto settings = first;

                AudioPluginAudioProcessor processor;
                apply (processor, settings);
                processor.prepareToPlay (sampleRate, maximumBlockSize);

                const auto length = (int) sampleRate;
                auto output = signal.make (length, sampleRate);
                juce::Random lengths (k);
                auto largest = 0.0f;
                int largestAt = 0;

                // Switched now and then, and now and then back again while its fade still runs.
                for (int b = 0, start = 0; start < length; ++b)
                {
                    if (b % 17 == 0 || b % 17 == 2)
                    {
                        settings.externalization = ! settings.externalization;
                        apply (processor, settings);
                    }

                    auto block = region (output, start, std::min (1 + lengths.nextInt (maximumBlockSize), length - start));
                    processor.processBlock (block, midi);

                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block.getNumSamples(); ++i)
                            if (! (std::abs (block.getSample (c, i)) <= largest))
                            {
                                largest = std::abs (block.getSample (c, i));
                                largestAt = start + i;
                            }

                    start += block.getNumSamples();
                }

                EXPECT_LE (largest, 1.0f) << signal.name << " at " << sampleRate << " Hz, from " << first.describe()
                                          << ": peak at sample " << largestAt;
            }
}
