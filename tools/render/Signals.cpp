#include "Signals.h"

#include <cmath>
#include <complex>
#include <limits>

namespace korvel::render
{

namespace
{
    constexpr auto twoPi = juce::MathConstants<double>::twoPi;

    /** Pink noise from white noise with Paul Kellet's "refined" filter (seven first-order
        sections, within 0.05 dB of -3 dB per octave above 10 Hz at 44.1 kHz). */
    class PinkNoise
    {
    public:
        explicit PinkNoise (juce::int64 seed) : random (seed) {}

        float next()
        {
            const auto white = random.nextFloat() * 2.0f - 1.0f;
            b[0] = 0.99886f * b[0] + white * 0.0555179f;
            b[1] = 0.99332f * b[1] + white * 0.0750759f;
            b[2] = 0.96900f * b[2] + white * 0.1538520f;
            b[3] = 0.86650f * b[3] + white * 0.3104856f;
            b[4] = 0.55000f * b[4] + white * 0.5329522f;
            b[5] = -0.7616f * b[5] - white * 0.0168980f;
            const auto pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362f;
            b[6] = white * 0.115926f;
            return pink;
        }

    private:
        juce::Random random;
        float b[7] {};
    };

    /** Scales a stretch to the given RMS level, so every noise passage plays equally loud. */
    void normalise (juce::AudioBuffer<float>& buffer, int channel, int start, int length, float rms)
    {
        const auto measured = buffer.getRMSLevel (channel, start, length);

        if (measured > 0.0f)
            buffer.applyGain (channel, start, length, rms / measured);
    }

    /** Raised-cosine fade in and out over `fadeLength` samples at both ends of a passage. */
    void fade (juce::AudioBuffer<float>& buffer, int start, int length, int fadeLength)
    {
        fadeLength = juce::jmin (fadeLength, length / 2);

        for (int i = 0; i < fadeLength; ++i)
        {
            const auto gain = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (i + 0.5) / fadeLength));

            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            {
                buffer.getWritePointer (channel)[start + i] *= gain;
                buffer.getWritePointer (channel)[start + length - 1 - i] *= gain;
            }
        }
    }

    double toDecibels (double magnitude)
    {
        return magnitude > 0.0 ? 20.0 * std::log10 (magnitude) : -std::numeric_limits<double>::infinity();
    }
} // namespace

juce::AudioBuffer<float> makeDemoSignal (double sampleRate)
{
    const auto samples = [sampleRate] (double seconds)
    { return (int) std::lround (seconds * sampleRate); };

    const auto gap = samples (0.25);
    const auto bothLength = samples (2.0);
    const auto sideLength = samples (1.5);
    const auto sweepLength = samples (2.25);
    const auto fadeLength = samples (0.02);

    const auto bothStart = 0;
    const auto leftStart = bothStart + bothLength + gap;
    const auto rightStart = leftStart + sideLength + gap;
    const auto sweepStart = rightStart + sideLength + gap;

    juce::AudioBuffer<float> buffer (2, sweepStart + sweepLength);
    buffer.clear();

    // -20 dBFS RMS noise leaves room for the boosts of the correction curves.
    constexpr auto noiseRms = 0.1f;
    PinkNoise noise[] { PinkNoise (0x5eed1), PinkNoise (0x5eed2) };

    const auto addNoise = [&] (int channel, int start, int length)
    {
        for (int i = 0; i < length; ++i)
            buffer.setSample (channel, start + i, noise[channel].next());

        normalise (buffer, channel, start, length, noiseRms);
    };

    addNoise (0, bothStart, bothLength);
    addNoise (1, bothStart, bothLength);
    addNoise (0, leftStart, sideLength);
    addNoise (1, rightStart, sideLength);

    // Exponential sweep (Farina, "Simultaneous measurement of impulse response and
    // distortion with a swept-sine technique", AES 108th Convention, 2000): equal time
    // per octave, so a listener hears every region of the curves for as long.
    const auto startFrequency = 20.0;
    const auto endFrequency = juce::jmin (20000.0, 0.45 * sampleRate);
    const auto duration = sweepLength / sampleRate;
    const auto octaveRate = std::log (endFrequency / startFrequency);
    constexpr auto sweepAmplitude = 0.25;

    for (int i = 0; i < sweepLength; ++i)
    {
        const auto t = i / sampleRate;
        const auto phase = twoPi * startFrequency * duration / octaveRate * (std::exp (t / duration * octaveRate) - 1.0);
        const auto value = (float) (sweepAmplitude * std::sin (phase));
        buffer.setSample (0, sweepStart + i, value);
        buffer.setSample (1, sweepStart + i, value);
    }

    fade (buffer, bothStart, bothLength, fadeLength);
    fade (buffer, leftStart, sideLength, fadeLength);
    fade (buffer, rightStart, sideLength, fadeLength);
    fade (buffer, sweepStart, sweepLength, fadeLength);

    return buffer;
}

const std::vector<double>& thirdOctaveCentres()
{
    static const std::vector<double> centres {
        20.0, 25.0, 31.5, 40.0, 50.0, 63.0, 80.0, 100.0, 125.0, 160.0, 200.0, 250.0, 315.0, 400.0, 500.0, 630.0,
        800.0, 1000.0, 1250.0, 1600.0, 2000.0, 2500.0, 3150.0, 4000.0, 5000.0, 6300.0, 8000.0, 10000.0, 12500.0,
        16000.0, 20000.0
    };

    return centres;
}

std::vector<double> plotFrequencies (double sampleRate)
{
    constexpr auto pointsPerDecade = 160;
    constexpr auto decades = 3;
    std::vector<double> frequencies;

    for (int i = 0; i <= pointsPerDecade * decades; ++i)
    {
        const auto frequency = 20.0 * std::pow (10.0, (double) i / pointsPerDecade);

        if (frequency < sampleRate * 0.5)
            frequencies.push_back (frequency);
    }

    return frequencies;
}

std::vector<BandResponse> measureResponse (HostedPlugin& plugin, double sampleRate, int blockSize, bool offline,
                                           const std::vector<double>& frequencies)
{
    std::vector<double> measured;

    for (const auto frequency : frequencies)
        if (frequency < sampleRate * 0.5)
            measured.push_back (frequency);

    // Two seconds hold the decay of the lowest filters far below the 0.001 dB that the
    // readings are good for; a small impulse keeps a safe-mode clipper out of the way.
    // Half a second of silence before it lets every 10 ms switch ramp and 5 ms gain ramp finish.
    constexpr auto impulseHeight = 1.0f / 64.0f;
    const auto silenceLength = (juce::int64) std::lround (sampleRate * 0.5);
    const auto impulseLength = (juce::int64) juce::nextPowerOfTwo ((int) std::lround (sampleRate * 2.0));

    struct Sum
    {
        std::complex<double> channel[2];
    };

    std::vector<Sum> sums (measured.size());

    plugin.prepare (sampleRate, blockSize, offline);

    const auto pieceLength = blockSize * juce::jmax (1, 16384 / blockSize);
    juce::AudioBuffer<float> piece (2, pieceLength);

    // Silence and impulse each start on a block boundary of their own, as two separate runs would.
    for (juce::int64 start = -silenceLength; start < impulseLength;)
    {
        const auto end = start < 0 ? 0 : impulseLength;
        const auto numSamples = (int) juce::jmin ((juce::int64) pieceLength, end - start);
        piece.clear();

        if (start == 0)
            piece.setSample (0, 0, impulseHeight);

        juce::AudioBuffer<float> part (piece.getArrayOfWritePointers(), 2, numSamples);
        plugin.process (part);

        if (start < 0)
        {
            start += numSamples;
            continue;
        }

        const auto* left = part.getReadPointer (0);
        const auto* right = part.getReadPointer (1);

        for (size_t k = 0; k < measured.size(); ++k)
        {
            // A rotating phasor, set exactly at the start of every piece, stands in for a
            // cosine and sine per sample.
            const auto omega = twoPi * measured[k] / sampleRate;
            const auto step = std::polar (1.0, -omega);
            auto phasor = std::polar (1.0, -omega * (double) start);
            std::complex<double> sumLeft, sumRight;

            for (int n = 0; n < numSamples; ++n)
            {
                sumLeft += (double) left[n] * phasor;
                sumRight += (double) right[n] * phasor;
                phasor *= step;
            }

            sums[k].channel[0] += sumLeft;
            sums[k].channel[1] += sumRight;
        }

        start += numSamples;
    }

    plugin.release();

    std::vector<BandResponse> result;

    for (size_t k = 0; k < measured.size(); ++k)
        result.push_back ({ measured[k],
                            toDecibels (std::abs (sums[k].channel[0]) / impulseHeight),
                            toDecibels (std::abs (sums[k].channel[1]) / impulseHeight) });

    return result;
}

juce::String formatResponse (const std::vector<BandResponse>& response, double sampleRate, const juce::String& source)
{
    const auto formatDb = [] (double db)
    {
        return std::isinf (db) ? juce::String ("-inf") : juce::String (db, 4);
    };

    juce::String text;
    text << "# magnitude response of " << source << " in dB at " << juce::String (sampleRate, 0)
         << " Hz, impulse into the left input only\n"
         << "# frequency_hz left_db right_db\n";

    for (const auto& band : response)
        text << juce::String (band.frequency, band.frequency == std::floor (band.frequency) ? 0 : 1).paddedLeft (' ', 8)
             << formatDb (band.leftDb).paddedLeft (' ', 11)
             << formatDb (band.rightDb).paddedLeft (' ', 11) << "\n";

    return text;
}

} // namespace korvel::render
