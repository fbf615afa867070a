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
    bool writeTwentyFourBit (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& samples, int numSamples,
                             std::vector<std::vector<int>>& channels)
    {
        constexpr auto fullScale = 8388608.0; // 2^23
        const int* pointers[3] {};

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* source = samples.getReadPointer (channel);
            auto* destination = channels[(size_t) channel].data();

            for (int i = 0; i < numSamples; ++i)
            {
                const auto value = juce::jlimit (-fullScale, fullScale - 1.0, std::round ((double) source[i] * fullScale));
                destination[i] = (int) value * 256; // the writer takes the top 24 of 32 bits
            }

            pointers[channel] = destination;
        }

        return writer.write (pointers, numSamples);
    }

    std::unique_ptr<juce::FileOutputStream> openForWriting (const juce::File& file, const juce::File& target)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);

        if (stream->failedToOpen())
            throw Failure ("can not write " + pathOf (target) + ": " + stream->getStatus().getErrorMessage().toStdString());

        return stream;
    }
} // namespace

/*  The WAV reader fills whatever the file does not hold with silence and reports success, so a
    file cut off before the length its header gives would render as if it went quiet. Watching
    the reads beneath it tells the two apart.
*/
class WavSource::ShortReadDetector : public juce::InputStream
{
public:
    explicit ShortReadDetector (std::unique_ptr<juce::InputStream> sourceToUse) : source (std::move (sourceToUse)) {}

    int read (void* destination, int numBytes) override
    {
        const auto got = source->read (destination, numBytes);

        if (got < numBytes)
            shortRead = true;

        return got;
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return source->setPosition (newPosition); }

    bool shortRead = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

WavSource::WavSource (const juce::File& fileToRead)
    : file (fileToRead)
{
    checkReadable (file);

    auto fileStream = std::make_unique<juce::FileInputStream> (file);

    if (fileStream->failedToOpen())
        throw Failure ("file not readable: " + pathOf (file));

    // Reading ahead in large pieces keeps a long file as quick as reading it whole.
    constexpr auto readAhead = 1 << 20;
    auto detector = std::make_unique<ShortReadDetector> (
        std::make_unique<juce::BufferedInputStream> (fileStream.release(), readAhead, true));
    stream = detector.get();

    juce::WavAudioFormat wav;
    reader.reset (wav.createReaderFor (detector.release(), true));

    if (reader == nullptr)
        throw Failure ("not a WAV file: " + pathOf (file));

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw Failure ("the plug-in is stereo; " + pathOf (file) + " has " + std::to_string (reader->numChannels) + " channels");

    if (reader->sampleRate <= 0.0)
        throw Failure ("the WAV file has no valid sample rate: " + pathOf (file));

    sampleRate = reader->sampleRate;
    usesFloat = reader->usesFloatingPointData;
    stream->shortRead = false; // the header's own reads may run to the end of the file
}

WavSource::~WavSource() = default;

juce::int64 WavSource::getLength() const
{
    return reader->lengthInSamples;
}

void WavSource::read (juce::AudioBuffer<float>& block, int numSamples)
{
    jassert (block.getNumChannels() == 2 && numSamples <= block.getNumSamples());

    if (! reader->read (&block, 0, numSamples, position, true, true) || stream->shortRead)
        throw Failure (pathOf (file) + " ends after " + std::to_string (position) + " to "
                       + std::to_string (position + numSamples) + " of the " + std::to_string (reader->lengthInSamples)
                       + " samples its header gives; nothing written");

    if (reader->numChannels == 1)
        block.copyFrom (1, 0, block, 0, 0, numSamples);

    position += numSamples;
}

//==============================================================================
WavSink::WavSink (const juce::File& targetFile, double sampleRate, bool writeFloat, int maximumBlockSize)
    : target (targetFile),
      asFloat (writeFloat)
{
    checkWritable (target);
    temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);

    auto stream = openForWriting (temporary->getFile(), target);
    juce::WavAudioFormat wav;

    // 32 bits are written as IEEE float by the WAV writer.
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, 2, asFloat ? 32 : 24, {}, 0));

    if (writer == nullptr)
        throw Failure ("can not write a WAV file at " + std::to_string (sampleRate) + " Hz");

    // The writer owns the stream now and completes the header when it is deleted.
    stream.release();

    if (! asFloat)
        twentyFourBit.assign (2, std::vector<int> ((size_t) maximumBlockSize));
}

WavSink::~WavSink()
{
    // Without commit() the partial file goes with the temporary.
    writer.reset();
}

void WavSink::write (const juce::AudioBuffer<float>& block, int numSamples)
{
    jassert (block.getNumChannels() == 2);

    if (! (asFloat ? writer->writeFromAudioSampleBuffer (block, 0, numSamples)
                   : writeTwentyFourBit (*writer, block, numSamples, twentyFourBit)))
        throw Failure ("can not write " + pathOf (target));
}

void WavSink::commit()
{
    if (! writer->flush())
        throw Failure ("can not write " + pathOf (target));

    writer.reset(); // completes the header and closes the file

    if (! temporary->overwriteTargetFileWithTemporary())
        throw Failure ("can not move the output into place at " + pathOf (target));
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

void writeBytes (const juce::File& target, const juce::MemoryBlock& bytes)
{
    writeThenMove (target, [&] (const juce::File& file)
                   {
        auto stream = openForWriting (file, target);

        if (! stream->write (bytes.getData(), bytes.getSize()) || (stream->flush(), stream->getStatus().failed()))
            throw Failure ("can not write " + pathOf (target)); });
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
