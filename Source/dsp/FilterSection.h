#pragma once

#include "BypassableProcess.h"
#include "Filters.h"
#include "VectorPath.h"

#include <algorithm>
#include <array>
#include <vector>

namespace korvel::dsp::filters
{

/** N direct-form-I biquads in series, in double precision, with one history per channel.

    Section 0 runs first; the history is kept between blocks, so consecutive blocks
    filter as one continuous signal.
*/
template <size_t N>
class CascadedBiquad
{
public:
    struct State
    {
        // x[n-1], x[n-2] of section 0, then y[n-1], y[n-2] of every section: each
        // section's outputs are the next section's inputs.
        std::array<double, 2 * N + 2> delay {};

        // The same history as the four-lane paths keep it (each section divided by its
        // gains), so that they continue exactly where they stopped.
        std::array<double, 2 * N + 2> scaledDelay {};
    };

    void setSection (size_t section, const BiquadCoefficients& c) noexcept
    {
        auto* s = coefficients.data() + 5 * section;
        s[0] = c.b0;
        s[1] = c.b1;
        s[2] = c.b2;
        s[3] = c.a1;
        s[4] = c.a2;
    }

    void init (int numChannels)
    {
        states.resize ((size_t) numChannels);
        reset();
    }

    void reset() noexcept
    {
        for (auto& state : states)
            state.delay.fill (0.0);
    }

    /** Filters one channel in place. */
    void process (int channel, double* samples, int numSamples) noexcept
    {
        // The history is worked on in a local copy: the compiler keeps it in registers,
        // as it could not while the samples might alias it.
        auto delay = states[(size_t) channel].delay;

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

        states[(size_t) channel].delay = delay;
    }

    /** Filters channels 0 and 1 together in place (in double precision also when the
        samples are floats), on a path other than plain. */
    template <typename Sample>
    void processStereo (VectorPath path, Sample* left, Sample* right, int numSamples) noexcept
    {
        jassert (states.size() >= 2 && path != VectorPath::plain);
        kernels::cascadeStereo<N> (path, stereoCascade (left, right, numSamples));
    }

    /** The same on float channels on the two-lane path, handing every output pair to the
        tail: the first sections run on their own into the double work channels, and the last
        inTail of them in the tail's loop, where the crossfeed's stages, which wait on
        themselves from one sample to the next, leave room for their sums (the tail then keeps
        the crossfeed's bands in the work channels it has read). The bits are those of one
        cascade, since the samples pass between the two parts in double. */
    template <size_t inTail>
    void processStereo (float* left, float* right, int numSamples, const ChainTail& tail, double* workLeft, double* workRight) noexcept
    {
        static_assert (inTail > 0 && inTail < N);
        jassert (states.size() >= 2);
        constexpr auto first = N - inTail, offset = 2 * first;

        // The last sections' histories as a cascade of their own, taken before the first part
        // moves on the outputs they start from.
        std::array<double, 2 * inTail + 2> last[2], lastScaled[2];

        for (size_t c = 0; c < 2; ++c)
        {
            std::copy (states[c].delay.begin() + offset, states[c].delay.end(), last[c].begin());
            std::copy (states[c].scaledDelay.begin() + offset, states[c].scaledDelay.end(), lastScaled[c].begin());
        }

        kernels::cascadeStereo<first> (stereoCascade (left, right, numSamples), workLeft, workRight);
        kernels::cascadeStereo<inTail> (kernels::StereoCascade<double> { coefficients.data() + 5 * first, last[0].data(), last[1].data(), lastScaled[0].data(), lastScaled[1].data(), workLeft, workRight, numSamples }, tail);

        // Their inputs are the first part's outputs, already in place.
        for (size_t c = 0; c < 2; ++c)
        {
            std::copy (last[c].begin() + 2, last[c].end(), states[c].delay.begin() + offset + 2);
            std::copy (lastScaled[c].begin() + 2, lastScaled[c].end(), states[c].scaledDelay.begin() + offset + 2);
        }
    }

    const std::array<double, 5 * N>& getCoefficients() const noexcept { return coefficients; }
    const std::vector<State>& getStates() const noexcept { return states; }

private:
    template <typename Sample>
    kernels::StereoCascade<Sample> stereoCascade (Sample* left, Sample* right, int numSamples) noexcept
    {
        return { coefficients.data(), states[0].delay.data(), states[1].delay.data(), states[0].scaledDelay.data(), states[1].scaledDelay.data(), left, right, numSamples };
    }

    std::array<double, 5 * N> coefficients {};
    std::vector<State> states;
};

/** A fixed cascade of N sections as a switchable block: designed for the prepared
    sample rate, run in double precision on every channel, faded in and out by its
    bypass. */
template <size_t N>
class FilterSection : public BypassableProcess
{
public:
    explicit FilterSection (const std::array<Parameters, N>& parametersToUse)
        : parameters (parametersToUse)
    {
    }

    void prepare (juce::dsp::ProcessSpec processSpec)
    {
        BypassableProcess::prepare (processSpec, 0);

        // Sized once for the largest block; a shorter block uses the first samples only,
        // so nothing is reallocated on the audio thread.
        if (doubleBuffer.getNumChannels() != (int) processSpec.numChannels
            || doubleBuffer.getNumSamples() != (int) processSpec.maximumBlockSize)
            doubleBuffer.setSize ((int) processSpec.numChannels, (int) processSpec.maximumBlockSize);

        for (size_t i = 0; i < N; ++i)
        {
            parameters[i].sampleRate = processSpec.sampleRate;
            filter.setSection (i, createFilter (parameters[i]));
        }

        filter.init ((int) processSpec.numChannels);
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        if (isFullyBypassed())
            return;

        processInPlace (buffer, [&]
                        { filterInPlace (buffer); });
    }

    void setBypassed (bool shouldBeBypassed)
    {
        // Coming back from full bypass: start from silence rather than stale history.
        if (! shouldBeBypassed && isFullyBypassed())
        {
            BypassableProcess::reset();
            filter.reset();
        }

        BypassableProcess::setBypassed (shouldBeBypassed);
    }

    void releaseResources()
    {
        BypassableProcess::releaseResources();
    }

    /** Filters a fully active stereo block on the two-lane path, its last inTail sections in
        the tail's loop (ChainTail.h), which stores the block. */
    template <size_t inTail>
    void processStereoWithTail (float* left, float* right, int numSamples, const ChainTail& tail) noexcept
    {
        jassert (isFullyActive() && filter.getStates().size() >= 2 && doubleBuffer.getNumChannels() >= 2 && numSamples <= doubleBuffer.getNumSamples());
        filter.template processStereo<inTail> (left, right, numSamples, tail, doubleBuffer.getWritePointer (0), doubleBuffer.getWritePointer (1));
    }

    const CascadedBiquad<N>& getFilter() const noexcept { return filter; }
    const std::array<Parameters, N>& getParameters() const noexcept { return parameters; }

private:
    void filterInPlace (juce::AudioBuffer<float>& buffer)
    {
        const auto numSamples = buffer.getNumSamples();
        const auto numChannels = buffer.getNumChannels();
        jassert (numSamples <= doubleBuffer.getNumSamples() && numChannels <= doubleBuffer.getNumChannels());

        // A stereo block is widened and rounded inside the cascade's own loop.
        const auto path = getVectorPath();

        if (numChannels == 2 && path != VectorPath::plain)
        {
            filter.processStereo (path, buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
            return;
        }

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* input = buffer.getReadPointer (channel);
            auto* work = doubleBuffer.getWritePointer (channel);
            auto* output = buffer.getWritePointer (channel);

            for (int i = 0; i < numSamples; ++i)
                work[i] = (double) input[i];

            filter.process (channel, work, numSamples);

            for (int i = 0; i < numSamples; ++i)
                output[i] = (float) work[i];
        }
    }

    CascadedBiquad<N> filter;
    juce::AudioBuffer<double> doubleBuffer;
    std::array<Parameters, N> parameters;
};

} // namespace korvel::dsp::filters
