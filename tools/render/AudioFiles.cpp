#include "AudioFiles.h"
#include "HostedPlugin.h"

#include <cmath>
#include <vector>

namespace korvel::render
{

namespace
{
    std::string pathOf (const juce::File& file)
    {
        return file.getFullPathName().toStdString();
    }

    void checkReadable (const juce::File& file)
    {
        if (file.isDirectory())
            throw Failure ("not a file: " + pathOf (file));

        if (! file.existsAsFile())
            throw Failure ("file not found: " + pathOf (file));

        if (! file.hasReadAccess())
            throw Failure ("file not readable: " + pathOf (file));
    }

    /** Runs `write` on a temporary file beside the target (so that the final move is a rename)
        and moves it into place only when it succeeded. */
    template <typename Write>
    void writeThenMove (const juce::File& target, Write&& write)
    {
        checkWritable (target);

        juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
        write (temporary.getFile());

        if (! temporary.overwriteTargetFileWithTemporary())
            throw Failure ("can not move the output into place at " + pathOf (target));
    }

    /*  The reader turns a 24-bit sample s into s / 2^23 exactly, but the writer's own float
        conversion scales by 2^31 - 1 and so lowers every sample above half scale by one step.
        Scaling by 2^23 here makes read-then-write transparent, which the offline pass-through
        relies on to be bit for bit.
    */
    bool writeTwentyFourBit (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& samples)
    {
        constexpr auto fullScale = 8388608.0; // 2^23
        const auto numChannels = samples.getNumChannels();
        const auto numSamples = samples.getNumSamples();

        std::vector<std::vector<int>> channels ((size_t) numChannels, std::vector<int> ((size_t) numSamples));
        std::vector<const int*> pointers;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* source = samples.getReadPointer (channel);
            auto& destination = channels[(size_t) channel];

            for (int i = 0; i < numSamples; ++i)
            {
                const auto value = juce::jlimit (-fullScale, fullScale - 1.0, std::round ((double) source[i] * fullScale));
                destination[(size_t) i] = (int) value * 256; // the writer takes the top 24 of 32 bits
            }

            pointers.push_back (destination.data());
        }

        pointers.push_back (nullptr);
        return writer.write (pointers.data(), numSamples);
    }

    std::unique_ptr<juce::FileOutputStream> openForWriting (const juce::File& file, const juce::File& target)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);

        if (stream->failedToOpen())
            throw Failure ("can not write " + pathOf (target) + ": " + stream->getStatus().getErrorMessage().toStdString());

        return stream;
    }
} // namespace

AudioFile readWav (const juce::File& file)
{
    checkReadable (file);

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (stream->failedToOpen())
        throw Failure ("file not readable: " + pathOf (file));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    if (reader == nullptr)
        throw Failure ("not a WAV file: " + pathOf (file));

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw Failure ("the plug-in is stereo; " + pathOf (file) + " has " + std::to_string (reader->numChannels) + " channels");

    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        throw Failure ("file too long: " + pathOf (file));

    if (reader->sampleRate <= 0.0)
        throw Failure ("the WAV file has no valid sample rate: " + pathOf (file));

    AudioFile result;
    result.sampleRate = reader->sampleRate;
    result.isFloat = reader->usesFloatingPointData;

    const auto length = (int) reader->lengthInSamples;
    result.samples.setSize (2, length);

    if (! reader->read (&result.samples, 0, length, 0, true, true))
        throw Failure ("could not read the samples of " + pathOf (file));

    if (reader->numChannels == 1)
        result.samples.copyFrom (1, 0, result.samples, 0, 0, length);

    return result;
}

void checkWritable (const juce::File& target)
{
    if (target.isDirectory())
        throw Failure ("output is a folder: " + pathOf (target));

    if (! target.getParentDirectory().isDirectory())
        throw Failure ("output folder does not exist: " + pathOf (target.getParentDirectory()));

    if (! target.getParentDirectory().hasWriteAccess())
        throw Failure ("output folder not writable: " + pathOf (target.getParentDirectory()));
}

void writeWav (const juce::File& target, const juce::AudioBuffer<float>& samples, double sampleRate, bool asFloat)
{
    writeThenMove (target, [&] (const juce::File& file)
    {
        auto stream = openForWriting (file, target);
        juce::WavAudioFormat wav;

        // 32 bits are written as IEEE float by the WAV writer.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                               (unsigned int) samples.getNumChannels(),
                                                                               asFloat ? 32 : 24, {}, 0));

        if (writer == nullptr)
            throw Failure ("can not write a WAV file at " + std::to_string (sampleRate) + " Hz");

        // The writer owns the stream now and completes the header when it is deleted.
        stream.release();

        if (! (asFloat ? writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples())
                       : writeTwentyFourBit (*writer, samples))
            || ! writer->flush())
            throw Failure ("can not write " + pathOf (target));
    });
}

void writeBytes (const juce::File& target, const juce::MemoryBlock& bytes)
{
    writeThenMove (target, [&] (const juce::File& file)
    {
        auto stream = openForWriting (file, target);

        if (! stream->write (bytes.getData(), bytes.getSize()) || (stream->flush(), stream->getStatus().failed()))
            throw Failure ("can not write " + pathOf (target));
    });
}

juce::MemoryBlock readBytes (const juce::File& file)
{
    checkReadable (file);

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        throw Failure ("file not readable: " + pathOf (file));

    return bytes;
}

} // namespace korvel::render
