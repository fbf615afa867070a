/*
 * Streams a sample source through a hosted plug-in into a WAV sink, piece by piece; BufferSource
 * supplies in-memory audio as such a source. For each piece, renderThrough reads from the source,
 * processes it in place, rejects non-finite output, then writes it, so the source's read position
 * advances one piece per call.
 */
#include "Rendering.h"

#include <cmath>

namespace korvel::render
{

void BufferSource::read (juce::AudioBuffer<float>& block, int numSamples)
{
    jassert (position + numSamples <= samples.getNumSamples());

    for (int channel = 0; channel < 2; ++channel)
        block.copyFrom (channel, 0, samples, channel, position, numSamples);

    position += numSamples;
}

int renderPieceLength (int blockSize)
{
    // About 64k samples: large enough that file and plug-in calls cost nothing per sample,
    // small enough (half a megabyte) to stay in the cache.
    constexpr auto targetLength = 1 << 16;
    // Example: blockSize 1000 gives 65 blocks, or 65000 samples; a block larger than 65536 gives
    // one block.
    return blockSize * juce::jmax (1, targetLength / blockSize);
}

juce::int64 renderThrough (HostedPlugin& plugin, SampleSource& source, WavSink& sink, int blockSize)
{
    const auto pieceLength = renderPieceLength (blockSize);
    juce::AudioBuffer<float> piece (2, pieceLength);
    const auto length = source.getLength();

    for (juce::int64 start = 0; start < length; start += pieceLength)
    {
        // The last piece is cut to what remains: 100000 samples in 65536-sample pieces end with
        // 34464.
        const auto numSamples = (int) juce::jmin ((juce::int64) pieceLength, length - start);
        source.read (piece, numSamples);

        // A view of the first numSamples of each channel, so the plug-in never sees stale samples
        // from an earlier, longer piece.
        juce::AudioBuffer<float> part (piece.getArrayOfWritePointers(), 2, numSamples);
        plugin.process (part);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* samples = part.getReadPointer (channel);

            // Checked before writing, so a piece holding a bad value never reaches the sink.
            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (samples[i]))
                    throw Failure ("the plug-in's output is not a number at sample " + std::to_string (start + i)
                                   + " of channel " + std::to_string (channel) + "; nothing written");
        }

        sink.write (part, numSamples);
    }

    return length;
}

} // namespace korvel::render
