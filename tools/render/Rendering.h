#pragma once

#include "AudioFiles.h"
#include "HostedPlugin.h"

namespace korvel::render
{

/** Audio held in memory (the built-in demo signal) as a source. */
class BufferSource : public SampleSource
{
public:
    explicit BufferSource (juce::AudioBuffer<float> samplesToPlay) : samples (std::move (samplesToPlay)) {}

    juce::int64 getLength() const override { return samples.getNumSamples(); }
    void read (juce::AudioBuffer<float>& block, int numSamples) override;

private:
    juce::AudioBuffer<float> samples;
    int position = 0;
};

/** Streams the whole source through the prepared plug-in into the sink, a few blocks at a
    time, so that memory stays flat whatever the length. Output that is not a number is a
    Failure. Returns the number of samples rendered. */
juce::int64 renderThrough (HostedPlugin& plugin, SampleSource& source, WavSink& sink, int blockSize);

/** How many samples renderThrough passes at once: whole blocks, so that the plug-in sees the
    same block boundaries as when the file is processed in one piece. */
int renderPieceLength (int blockSize);

} // namespace korvel::render
