#pragma once

#include "ChainSettings.h"

#include "dsp/Filters.h"
#include "dsp/GainCompensation.h"
#include "dsp/HeadphoneFilter.h"
#include "dsp/MixerProcess.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// The whole signal chain written the plain way, as the plug-in first did it: every filter
// section in double, one channel after the other, the crossover and the cross delay one
// sample at a time in float through the framework's own filter and delay line, then gain
// and clipper (in safe mode once more after the crossfeed). What the optimised blocks must
// come within rounding of (their crossfeed runs in double, and fused multiply-adds round
// once). The tests compare against it and the benchmark measures against it, so both use
// this one copy.
namespace korvel::test::scalar
{

/** The five switch positions, one value per block: the tests' settings. */
using Settings = korvel::test::Settings;

using korvel::dsp::approximatelyEqual;

/** A dry copy taken before processing, crossfaded back in over 10 ms. */
class Bypass
{
public:
    void prepare (double sampleRate, int maximumBlockSize, int numChannels)
    {
        mix.reset (sampleRate, 0.01);
        ramp.assign ((size_t) maximumBlockSize, 0.0f);
        dry.setSize (numChannels, maximumBlockSize);
        dry.clear();
        prepared = true;
    }

    void setBypassed (bool bypassed)
    {
        const auto target = bypassed ? 1.0f : 0.0f;

        if (! approximatelyEqual (target, mix.getTargetValue()))
            mix.setTargetValue (target);
    }

    bool isFullyBypassed() const
    {
        return prepared && approximatelyEqual (mix.getTargetValue(), 1.0f) && ! mix.isSmoothing();
    }

    void reset()
    {
        dry.clear();
        mix.setCurrentAndTargetValue (mix.getTargetValue());
    }

    void takeDryCopy (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            dry.copyFrom (c, 0, buffer, c, 0, buffer.getNumSamples());
    }

    void mixDryCopyBack (juce::AudioBuffer<float>& buffer)
    {
        const auto numSamples = buffer.getNumSamples();

        if (! mix.isSmoothing())
        {
            if (approximatelyEqual (mix.getTargetValue(), 1.0f))
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.copyFrom (c, 0, dry, c, 0, numSamples);

            return;
        }

        for (int i = 0; i < numSamples; ++i)
            ramp[(size_t) i] = mix.getNextValue();

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* processed = buffer.getWritePointer (c);
            auto* dryCopy = dry.getWritePointer (c);

            for (int i = 0; i < numSamples; ++i)
            {
                dryCopy[i] *= ramp[(size_t) i];
                processed[i] = processed[i] * (1.0f - ramp[(size_t) i]) + dryCopy[i];
            }
        }
    }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mix;
    std::vector<float> ramp;
    juce::AudioBuffer<float> dry;
    bool prepared = false;
};

/** N biquads in series, run in double one channel at a time, with its own bypass. */
template <size_t N>
class Section
{
public:
    explicit Section (const std::array<dsp::filters::Parameters, N>& parametersToUse) : parameters (parametersToUse) {}

    void prepare (double sampleRate, int maximumBlockSize, int numChannels)
    {
        bypass.prepare (sampleRate, maximumBlockSize, numChannels);
        work.setSize (numChannels, maximumBlockSize);

        for (size_t s = 0; s < N; ++s)
        {
            auto p = parameters[s];
            p.sampleRate = sampleRate;
            const auto c = dsp::filters::createFilter (p);
            const double section[] { c.b0, c.b1, c.b2, c.a1, c.a2 };
            std::copy (std::begin (section), std::end (section), coefficients.begin() + (std::ptrdiff_t) (5 * s));
        }

        history.assign ((size_t) numChannels, {});
    }

    void setBypassed (bool bypassed)
    {
        if (! bypassed && bypass.isFullyBypassed())
        {
            bypass.reset();

            for (auto& h : history)
                h.fill (0.0);
        }

        bypass.setBypassed (bypassed);
    }

    /** Before the first block: the switch's position at once, without a fade. */
    void startAtTarget() { bypass.reset(); }

    void process (juce::AudioBuffer<float>& buffer)
    {
        if (bypass.isFullyBypassed())
            return;

        bypass.takeDryCopy (buffer);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);
            auto* x = work.getWritePointer (channel);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
                x[i] = (double) samples[i];

            filter (history[(size_t) channel], x, buffer.getNumSamples());

            for (int i = 0; i < buffer.getNumSamples(); ++i)
                samples[i] = (float) x[i];
        }

        bypass.mixDryCopyBack (buffer);
    }

private:
    using History = std::array<double, 2 * N + 2>;

    void filter (History& delay, double* samples, int numSamples) const
    {
        for (int i = 0; i < numSamples; ++i)
        {
            auto x = samples[i];
            auto x1 = delay[0];
            auto x2 = delay[1];
            delay[0] = x;
            delay[1] = x1;

            for (size_t s = 0; s < N; ++s)
            {
                const auto* c = coefficients.data() + 5 * s;
                auto& y1 = delay[2 + 2 * s];
                auto& y2 = delay[3 + 2 * s];
                const auto y = c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;

                x1 = y1;
                x2 = y2;
                y2 = y1;
                y1 = y;
                x = y;
            }

            samples[i] = x;
        }
    }

    std::array<dsp::filters::Parameters, N> parameters;
    std::array<double, 5 * N> coefficients {};
    std::vector<History> history;
    juce::AudioBuffer<double> work;
    Bypass bypass;
};

/** The crossfeed with the framework's crossover filters and delay line, band by band. */
class CrossFeed
{
public:
    void prepare (const juce::dsp::ProcessSpec& processSpec)
    {
        bypass.prepare (processSpec.sampleRate, (int) processSpec.maximumBlockSize, (int) processSpec.numChannels);
        crossDelay.prepare (processSpec);
        crossDelay.setDelay ((float) juce::jlimit (0, 58, (int) std::floor (processSpec.sampleRate * 0.0003)));

        for (auto* band : { &low, &high, &delayedHigh })
            band->setSize ((int) processSpec.numChannels, (int) processSpec.maximumBlockSize);

        lowPass.setCutoffFrequency (700.0f);
        lowPass.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
        lowPass.prepare (processSpec);
        highPass.setCutoffFrequency (700.0f);
        highPass.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
        highPass.prepare (processSpec);
    }

    void setBypassed (bool bypassed)
    {
        if (! bypassed && bypass.isFullyBypassed())
        {
            bypass.reset();
            crossDelay.reset();
            lowPass.reset();
            highPass.reset();
        }

        bypass.setBypassed (bypassed);
    }

    /** Before the first block: the switch's position at once, without a fade. */
    void startAtTarget() { bypass.reset(); }

    void process (juce::AudioBuffer<float>& buffer)
    {
        if (bypass.isFullyBypassed())
            return;

        bypass.takeDryCopy (buffer);

        const auto numSamples = (size_t) buffer.getNumSamples();
        const auto blockOf = [numSamples] (juce::AudioBuffer<float>& b)
        { return juce::dsp::AudioBlock<float> (b).getSubsetChannelBlock (0, 2).getSubBlock (0, numSamples); };

        auto input = blockOf (buffer);
        auto lowBlock = blockOf (low);
        auto highBlock = blockOf (high);
        auto delayedBlock = blockOf (delayedHigh);

        lowPass.process (juce::dsp::ProcessContextNonReplacing<float> (input, lowBlock));
        highPass.process (juce::dsp::ProcessContextNonReplacing<float> (input, highBlock));
        crossDelay.process (juce::dsp::ProcessContextNonReplacing<float> (highBlock, delayedBlock));

        for (size_t j = 0; j < 2; ++j)
        {
            const auto o = 1 - j;
            auto* out = buffer.getWritePointer ((int) j);

            for (size_t i = 0; i < numSamples; ++i)
            {
                auto sum = 0.0f;
                sum += lowBlock.getSample ((int) j, (int) i) * 0.625f;
                sum += lowBlock.getSample ((int) o, (int) i) * 0.375f;
                sum += highBlock.getSample ((int) j, (int) i) * 0.943396270275116f;
                sum += delayedBlock.getSample ((int) o, (int) i) * 0.05660377815365791f;
                out[i] = sum;
            }
        }

        bypass.mixDryCopyBack (buffer);
    }

private:
    juce::AudioBuffer<float> low, high, delayedHigh;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> crossDelay { 58 };
    juce::dsp::LinkwitzRileyFilter<float> lowPass, highPass;
    Bypass bypass;
};

/** Output gain from the compensation table, ramped over 5 ms, clipped in safe mode. */
class Gain
{
public:
    void prepare (double sampleRate) { gain.reset (sampleRate, 0.005); }

    void update (int gainIndex, int material, bool calde)
    {
        safeMode = gainIndex >= 2;
        auto newGain = 1.0f;
        const auto row = dsp::compensationGains.find ({ material, 0, calde ? 1 : 0 });

        if (row != dsp::compensationGains.end() && gainIndex != 0)
            newGain = (float) juce::Decibels::decibelsToGain (gainIndex == 1 ? row->second.equalLoudnessDb
                                                                             : row->second.safeModeDb);

        if (! approximatelyEqual (newGain, gain.getTargetValue()))
            gain.setTargetValue (newGain);
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto g = gain.getNextValue();

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                auto* sample = buffer.getWritePointer (c, i);

                if (g != 1.0f)
                    *sample *= g;

                if (safeMode)
                    *sample = std::max (std::min (*sample, 1.0f), -1.0f);
            }
        }
    }

    /** Before the first block: the table's gain at once, without a ramp. */
    void startAtTarget() { gain.setCurrentAndTargetValue (gain.getTargetValue()); }

    /** Safe mode clips the chain's output again, after the crossfeed has re-summed it. */
    void clipChainOutput (juce::AudioBuffer<float>& buffer) const
    {
        if (! safeMode)
            return;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                auto* sample = buffer.getWritePointer (c, i);
                *sample = std::max (std::min (*sample, 1.0f), -1.0f);
            }
    }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain { 1.0f };
    bool safeMode = false;
};

/** The processor's block callback without the framework around it: settings pushed into
    the blocks, the chain run in order inside the global bypass. */
class Chain
{
public:
    void prepare (double sampleRate, int maximumBlockSize)
    {
        const juce::dsp::ProcessSpec processSpec { sampleRate, (juce::uint32) maximumBlockSize, 2 };
        headphone.prepare (sampleRate, maximumBlockSize, 2);
        earpiece.prepare (sampleRate, maximumBlockSize, 2);
        crossFeed.prepare (processSpec);
        voicing.prepare (sampleRate, maximumBlockSize, 2);
        gain.prepare (sampleRate);
        bypass.prepare (sampleRate, maximumBlockSize, 2);
    }

    void process (juce::AudioBuffer<float>& buffer, const Settings& s)
    {
        juce::ScopedNoDenormals noDenormals;

        bypass.setBypassed (s.bypass);
        crossFeed.setBypassed (! s.externalization);
        voicing.setBypassed (! s.calde);
        headphone.setBypassed (false);
        earpiece.setBypassed (s.material == 0);
        gain.update (s.gainIndex, s.material, s.calde);

        // A new chain starts where its settings say, not faded in from every block on.
        if (! started)
        {
            bypass.reset();
            headphone.startAtTarget();
            earpiece.startAtTarget();
            voicing.startAtTarget();
            gain.startAtTarget();
            crossFeed.startAtTarget();
            started = true;
        }

        bypass.takeDryCopy (buffer);
        headphone.process (buffer);
        earpiece.process (buffer);
        voicing.process (buffer);
        gain.process (buffer);
        crossFeed.process (buffer);
        gain.clipChainOutput (buffer);
        bypass.mixDryCopyBack (buffer);
    }

private:
    Bypass bypass;
    Section<4> headphone { Veyra::headphoneParameters };
    Section<4> earpiece { Veyra::earpieceParameters };
    Section<5> voicing { Voicing::parameters };
    CrossFeed crossFeed;
    Gain gain;
    bool started = false;
};

} // namespace korvel::test::scalar
