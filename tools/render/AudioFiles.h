#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace korvel::render
{

/** Where the audio to render comes from, block by block. */
class SampleSource
{
public:
    virtual ~SampleSource() = default;

    virtual juce::int64 getLength() const = 0;

    /** Fills both channels of `block` from sample 0 with the next `numSamples`; a stretch that
        can not be delivered whole is a Failure. */
    virtual void read (juce::AudioBuffer<float>& block, int numSamples) = 0;
};

/** A WAV file read block by block, so that memory stays the same whatever its length. */
class WavSource : public SampleSource
{
public:
    /** Opens and checks the file; anything else than a readable mono or stereo WAV (missing,
        unreadable, not a WAV, more than two channels) is a Failure. */
    explicit WavSource (const juce::File& file);
    ~WavSource() override;

    double getSampleRate() const noexcept { return sampleRate; }
    bool isFloat() const noexcept { return usesFloat; }
    juce::int64 getLength() const override;

    /** A mono file feeds both channels. A file that holds fewer samples than its header
        promises (cut off while being copied or written) is a Failure. */
    void read (juce::AudioBuffer<float>& block, int numSamples) override;

private:
    class ShortReadDetector;

    juce::File file;
    ShortReadDetector* stream = nullptr; // owned by the reader
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 position = 0;
    double sampleRate = 0.0;
    bool usesFloat = false;
};

/** A stereo WAV, 24-bit or 32-bit float, written block by block into a hidden file beside
    the target and moved into place only by commit(): a run that fails leaves no partial
    output under the target's name. */
class WavSink
{
public:
    WavSink (const juce::File& target, double sampleRate, bool asFloat, int maximumBlockSize);
    ~WavSink();

    void write (const juce::AudioBuffer<float>& block, int numSamples);
    void commit();

private:
    juce::File target;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<std::vector<int>> twentyFourBit;
    bool asFloat = false;
};

/** Fails now, before any work, when `target` could not be written later. */
void checkWritable (const juce::File& target);

/** Writes bytes with the same write-then-move rule. */
void writeBytes (const juce::File& target, const juce::MemoryBlock& bytes);

/** Reads a whole file; a missing or unreadable file is a Failure. */
juce::MemoryBlock readBytes (const juce::File& file);

} // namespace korvel::render
