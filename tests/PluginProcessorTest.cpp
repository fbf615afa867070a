/*
 * Tests the plug-in processor through its public interface: the registered parameters and their
 * text conversions, buses and programs, the saved state's byte layout and restore rules, offline
 * rendering, start-up behaviour and the two kinds of bypass. The helpers in the anonymous
 * namespace read a parameter by host index, take a snapshot of every normalised value, and move
 * state into and out of memory blocks, so each test can compare a before and an after.
 * expectedParameters is a shared table that several tests index by host position, so its order
 * must match the processor's registration order. Each test builds its own processors, so no state
 * carries from one test to the next.
 */
#include "PluginProcessor.h"
#include "dsp/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

namespace
{
using korvel::AudioPluginAudioProcessor;

// One expected parameter: id, display name, text at the default, and every choice text. Text i
// belongs to normalised value i / (size - 1), so two texts give 0 and 1, and three give 0, 0.5 and
// 1.
struct ParameterRow
{
    const char* id;
    const char* name;
    const char* defaultText;
    std::vector<const char*> texts; // index order
};

// Host order, which is the registration order.
const std::vector<ParameterRow> expectedParameters {
    { "Biau", "Externalization", "Off", { "Off", "On" } },
    { "Mtrl", "Earpad Material", "Faux Leather", { "Faux Leather", "Soft Cloth" } },
    { "Voic", "Voicing", "Strell", { "Strell", "Calde" } },
    { "Gain", "Gain Compensation", "Off", { "Off", "Equal Loudness", "Safe Mode" } },
    { "Byps", "Bypass", "Off", { "Off", "On" } },
};

// The cast result is dereferenced as it stands, so the index must be below getParameters().size()
// and the parameter must be a RangedAudioParameter.
juce::RangedAudioParameter& parameterAt (AudioPluginAudioProcessor& processor, int index)
{
    return *dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
}

// Normalised values in host order. Tests compare two snapshots with == to show that nothing moved,
// which needs the same count and exact float equality.
std::vector<float> parameterValues (AudioPluginAudioProcessor& processor)
{
    std::vector<float> values;

    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

// Gives what getStateInformation writes into an empty block, so two saves can be compared byte for
// byte.
juce::MemoryBlock stateOf (AudioPluginAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The size is narrowed to int, which every block used in these tests fits.
void setState (AudioPluginAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Wraps hand-written XML in the processor's own binary format, so restore rules can be tested on
// documents that getStateInformation would never write. The text must parse, because the parseXML
// result is dereferenced without a check.
juce::MemoryBlock binaryOf (const juce::String& xml)
{
    juce::MemoryBlock block;
    AudioPluginAudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
    return block;
}

// A setting away from every default, so a restore that changes anything shows.
void setAwayFromDefaults (AudioPluginAudioProcessor& processor)
{
    // Externalization, material, voicing and bypass go to 1 (On, Soft Cloth, Calde, On), and gain
    // goes to 0.5, which is Equal Loudness, the middle of three choices. A default-valued restore
    // therefore changes all five values.
    const auto& p = processor.getAlgorithmParameters();
    p.externalization->setValueNotifyingHost (1.0f);
    p.earpadMaterial->setValueNotifyingHost (1.0f);
    p.voicing->setValueNotifyingHost (1.0f);
    p.gainCompensation->setValueNotifyingHost (0.5f);
    p.bypass->setValueNotifyingHost (1.0f);
}
} // namespace

TEST (Parameters, AreRegisteredInHostOrderWithTheirIdsNamesTextsAndDefaults)
{
    AudioPluginAudioProcessor processor;
    // The count is checked first, so the per-index loop cannot read past getParameters().
    ASSERT_EQ (processor.getParameters().size(), (int) expectedParameters.size());

    for (int index = 0; index < (int) expectedParameters.size(); ++index)
    {
        const auto& row = expectedParameters[(size_t) index];
        // Labels every failure inside this iteration with the parameter's id.
        SCOPED_TRACE (row.id);
        auto& parameter = parameterAt (processor, index);

        EXPECT_EQ (parameter.getParameterID(), row.id);
        EXPECT_EQ (parameter.getName (100), row.name);
        EXPECT_EQ (parameter.getVersionHint(), 1);
        EXPECT_EQ (parameter.getCurrentValueAsText(), row.defaultText);
        EXPECT_EQ (parameter.getLabel(), "");
        EXPECT_TRUE (parameter.isAutomatable());
        EXPECT_FALSE (parameter.isMetaParameter());
        EXPECT_FALSE (parameter.isOrientationInverted());
        EXPECT_EQ (parameter.getCategory(), juce::AudioProcessorParameter::genericParameter);
        // The step count equals the choice count: 2 for the two-way parameters and 3 for gain.
        EXPECT_EQ (parameter.getNumSteps(), (int) row.texts.size());
        // Every default is index 0, normalised 0, which matches the defaultText column.
        EXPECT_FLOAT_EQ (parameter.getDefaultValue(), 0.0f);

        // Normalised values as the host sees them: index / (choices - 1).
        for (size_t i = 0; i < row.texts.size(); ++i)
        {
            // Example for gain: i = 1 of 3 texts gives 1 / 2 = 0.5, which is Equal Loudness. Both
            // directions of the conversion are checked at that value.
            const auto normalised = (float) i / (float) (row.texts.size() - 1);
            EXPECT_EQ (parameter.getText (normalised, 100), row.texts[i]);
            EXPECT_FLOAT_EQ (parameter.getValueForText (row.texts[i]), normalised);
        }
    }
}

// The typed pointers from getAlgorithmParameters must be the same objects the host reaches by
// index. Voicing must be an AudioParameterBool despite its Strell/Calde texts. The bypass pointer
// must be what getBypassParameter returns for an instance built with the default wrapper.
TEST (Parameters, RecordHoldsTheRegisteredObjectsWithTheirTypes)
{
    AudioPluginAudioProcessor processor;
    const auto& p = processor.getAlgorithmParameters();
    const auto& registered = processor.getParameters();

    EXPECT_EQ (registered[0], p.externalization);
    EXPECT_EQ (registered[1], p.earpadMaterial);
    EXPECT_EQ (registered[2], p.voicing);
    EXPECT_EQ (registered[3], p.gainCompensation);
    EXPECT_EQ (registered[4], p.bypass);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p.voicing), nullptr);
    EXPECT_EQ (processor.getBypassParameter(), p.bypass);
}

TEST (Parameters, TextConversionsFollowTheirOwnRules)
{
    AudioPluginAudioProcessor processor;

    struct Case
    {
        int index;
        const char* text;
        float expected;
    };

    // Each case gives a host index, an input text and the expected normalised value. Every
    // unmatched text lands on 0, the default, so a stray host string never turns anything on.
    const Case cases[] {
        // Only the exact name "Calde" switches the voicing on.
        { 2, "Calde", 1.0f },
        { 2, "Strell", 0.0f },
        { 2, "calde", 0.0f },
        { 2, "CALDE", 0.0f },
        { 2, "On", 0.0f },
        { 2, "1", 0.0f },
        { 2, "", 0.0f },
        // Choices compare case-sensitively; an unknown text is index 0.
        { 1, "Soft Cloth", 1.0f },
        { 1, "soft cloth", 0.0f },
        { 1, "Velvet", 0.0f },
        { 3, "Safe Mode", 1.0f },
        { 3, "Equal Loudness", 0.5f },
        { 3, "safe mode", 0.0f },
        { 3, "", 0.0f },
        // The framework's boolean texts.
        { 0, "On", 1.0f },
        { 0, "Off", 0.0f },
        { 0, "", 0.0f },
        { 4, "On", 1.0f },
        { 4, "Off", 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (parameterAt (processor, c.index).getValueForText (c.text), c.expected)
            << expectedParameters[(size_t) c.index].name << " <- \"" << c.text << "\"";

    // A length limit of 1 still yields the whole word, so the voicing's text ignores the limit.
    EXPECT_EQ (parameterAt (processor, 2).getText (1.0f, 1), "Calde");
    EXPECT_EQ (parameterAt (processor, 2).getText (0.0f, 1), "Strell");
}

TEST (Processor, IsAStereoEffectWithOneFixedDefaultProgramNoLatencyAndNoTail)
{
    AudioPluginAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "Pellar");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    // Both program calls must be ignored: there is one fixed program, index 0, named Default.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Mine");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");

    // A latency of 12 set before prepareToPlay reads 0 afterwards, so preparing sets the reported
    // latency itself.
    processor.setLatencySamples (12);
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    processor.releaseResources();
}

TEST (Processor, AcceptsOnlyStereoInToStereoOut)
{
    AudioPluginAudioProcessor processor;
    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* name;
        Set input, output;
        bool supported;
    };

    const Case cases[] {
        { "stereo/stereo", Set::stereo(), Set::stereo(), true },
        { "mono/mono", Set::mono(), Set::mono(), false },
        { "stereo/mono", Set::stereo(), Set::mono(), false },
        { "mono/stereo", Set::mono(), Set::stereo(), false },
        { "5.1/5.1", Set::create5point1(), Set::create5point1(), false },
        { "disabled/stereo", Set::disabled(), Set::stereo(), false },
        { "stereo/disabled", Set::stereo(), Set::disabled(), false },
        { "disabled/disabled", Set::disabled(), Set::disabled(), false },
    };

    for (const auto& c : cases)
    {
        // One input and one output bus per case. Only stereo on both sides passes, and a disabled
        // bus on either side is refused.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported) << c.name;
    }

    // An empty layout with no buses is refused as well.
    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noBuses)) << "no buses";
}

TEST (State, NewInstanceSavesTheExactBytes)
{
    AudioPluginAudioProcessor processor;
    const auto block = stateOf (processor);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());

    // Attributes appear in host order and hold choice texts, not numbers, so this exact string
    // pins down both the order and the format.
    const juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Pellar><parameters Biau=\"Off\" "
                             "Mtrl=\"Faux Leather\" Voic=\"Strell\" Gain=\"Off\" Byps=\"Off\"/></Pellar>";

    // Layout: an 8-byte header, the XML bytes, then one zero byte. For an XML text of n bytes the
    // block is 8 + n + 1 long.
    ASSERT_EQ (block.getSize(), 8 + (size_t) xml.getNumBytesAsUTF8() + 1);
    EXPECT_EQ (std::vector<uint8_t> (bytes, bytes + 4), (std::vector<uint8_t> { 0x56, 0x43, 0x32, 0x21 }));
    // The second header word is the little-endian XML length without the trailing zero: size - 9,
    // which is n in the example above.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes + 8, (int) block.getSize() - 9), xml);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    EXPECT_EQ (processor.getStateTagName(), "Pellar");
}

TEST (State, SavedSettingsRestoreIntoANewInstance)
{
    AudioPluginAudioProcessor source;
    const auto& p = source.getAlgorithmParameters();
    p.voicing->setValueNotifyingHost (1.0f);
    p.gainCompensation->setValueNotifyingHost (1.0f);
    p.earpadMaterial->setValueNotifyingHost (1.0f);

    // The block starts 3000 bytes long and filled with 0xaa. The restore below only succeeds if
    // getStateInformation writes the state from the start of the block, over whatever it held.
    juce::MemoryBlock block;
    block.setSize (3000);
    block.fillWith (0xaa);
    source.getStateInformation (block);

    AudioPluginAudioProcessor restored;
    setState (restored, block);

    const auto& r = restored.getAlgorithmParameters();
    EXPECT_EQ (r.voicing->getCurrentValueAsText(), "Calde");
    EXPECT_EQ (r.gainCompensation->getCurrentValueAsText(), "Safe Mode");
    EXPECT_EQ (r.earpadMaterial->getCurrentValueAsText(), "Soft Cloth");
    EXPECT_EQ (r.externalization->getCurrentValueAsText(), "Off");
    EXPECT_EQ (r.bypass->getCurrentValueAsText(), "Off");
    // Saving the restored instance gives the source's bytes, so a save and restore round trip is
    // exact.
    EXPECT_EQ (stateOf (restored), stateOf (source));
}

TEST (State, RestoreRulesForForeignAndPartialDocuments)
{
    struct Case
    {
        const char* name;
        const char* xml;
        std::vector<const char*> expected; // host order; empty: nothing may change
    };

    // Rules shown by these cases: the root tag is not checked and only the first parameters child
    // is read. An attribute that is missing or matches no choice sets its parameter to the
    // default; it is not left alone. Unknown attributes are ignored. With no parameters child
    // below the root, nothing changes at all.
    const Case cases[] {
        { "any root tag", "<Other><parameters Biau=\"On\" Mtrl=\"Soft Cloth\" Voic=\"Calde\" Gain=\"Equal Loudness\" Byps=\"On\"/></Other>", { "On", "Soft Cloth", "Calde", "Equal Loudness", "On" } },
        { "missing Gain", "<Pellar><parameters Biau=\"On\" Mtrl=\"Soft Cloth\" Voic=\"Calde\" Byps=\"On\"/></Pellar>", { "On", "Soft Cloth", "Calde", "Off", "On" } },
        { "unknown material", "<Pellar><parameters Biau=\"On\" Mtrl=\"Velvet\" Voic=\"Calde\" Gain=\"Safe Mode\" Byps=\"Off\"/></Pellar>", { "On", "Faux Leather", "Calde", "Safe Mode", "Off" } },
        { "voicing in other case", "<Pellar><parameters Biau=\"On\" Mtrl=\"Soft Cloth\" Voic=\"calde\" Gain=\"Safe Mode\" Byps=\"On\"/></Pellar>", { "On", "Soft Cloth", "Strell", "Safe Mode", "On" } },
        { "voicing as On", "<Pellar><parameters Voic=\"On\"/></Pellar>", { "Off", "Faux Leather", "Strell", "Off", "Off" } },
        { "empty parameters", "<Pellar><parameters/></Pellar>", { "Off", "Faux Leather", "Strell", "Off", "Off" } },
        { "unknown attribute ignored", "<Pellar><parameters Biau=\"On\" Mtrl=\"Soft Cloth\" Voic=\"Calde\" Gain=\"Safe Mode\" Byps=\"On\" Wide=\"On\"/></Pellar>", { "On", "Soft Cloth", "Calde", "Safe Mode", "On" } },
        { "first parameters child", "<Pellar><other/><parameters Gain=\"Safe Mode\"/><parameters Gain=\"Equal Loudness\"/></Pellar>", { "Off", "Faux Leather", "Strell", "Safe Mode", "Off" } },
        { "no parameters child", "<Pellar><settings Biau=\"Off\"/></Pellar>", {} },
        { "parameters as root", "<parameters Biau=\"Off\" Mtrl=\"Faux Leather\"/>", {} },
    };

    for (const auto& c : cases)
    {
        AudioPluginAudioProcessor processor;
        // Moving away from the defaults first means a fallback to the default shows, and so does a
        // value left untouched.
        setAwayFromDefaults (processor);
        const auto before = parameterValues (processor);

        setState (processor, binaryOf (c.xml));

        if (c.expected.empty())
        {
            EXPECT_EQ (parameterValues (processor), before) << c.name;
            continue;
        }

        // Five is the parameter count, and each expected vector holds one text per parameter in
        // host order.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (parameterAt (processor, i).getCurrentValueAsText(), c.expected[(size_t) i])
                << c.name << ": " << expectedParameters[(size_t) i].id;
    }
}

TEST (State, UnreadableBlobsLeaveEveryParameterUnchanged)
{
    AudioPluginAudioProcessor processor;
    setAwayFromDefaults (processor);
    const auto before = parameterValues (processor);

    // A whole blob of defaults would change every parameter from the away-from-default values. So
    // each mangled copy of it below must be refused outright, not half applied.
    AudioPluginAudioProcessor defaults;
    const auto saved = stateOf (defaults);

    // Stops at the first blob that changed anything, so the failure names it.
    const auto unchangedBy = [&] (const void* data, int size, const juce::String& what)
    {
        processor.setStateInformation (data, size);
        const auto unchanged = parameterValues (processor) == before;
        EXPECT_TRUE (unchanged) << what;
        return unchanged;
    };

    // Null data with length 0, then real data with length 0.
    ASSERT_TRUE (unchangedBy (nullptr, 0, "no bytes"));
    ASSERT_TRUE (unchangedBy (saved.getData(), 0, "zero length"));

    // Every truncation short of the trailing zero byte loses part of the text.
    for (int size = 1; size < (int) saved.getSize() - 1; ++size)
        ASSERT_TRUE (unchangedBy (saved.getData(), size, "truncated to " + juce::String (size)));

    auto wrongMagic = saved;
    // Flipping the lowest bit of the first byte breaks only the magic; the length field and the
    // XML stay valid.
    static_cast<uint8_t*> (wrongMagic.getData())[0] ^= 0x01;
    ASSERT_TRUE (unchangedBy (wrongMagic.getData(), (int) wrongMagic.getSize(), "wrong magic"));

    // A fixed seed, so a failing blob number names the same bytes on every run.
    juce::Random random (0x5eed);
    juce::MemoryBlock blob;

    for (int i = 0; i < 4000; ++i)
    {
        // Sizes from 0 to 299 bytes with random contents. Blocks of 8 bytes or fewer keep only
        // random bytes.
        blob.setSize ((size_t) random.nextInt (300));
        random.fillBitsRandomly (blob.getData(), blob.getSize());

        // Half of them get a valid header, so the XML reader sees random text.
        if (i % 2 == 0 && blob.getSize() > 8)
        {
            auto* bytes = static_cast<uint8_t*> (blob.getData());
            // After swapIfBigEndian the magic sits in memory as the same four bytes that
            // NewInstanceSavesTheExactBytes checks. The length is size - 9, which fits a trailing
            // zero byte after the text.
            const auto magic = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356);
            const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) blob.getSize() - 9);
            std::memcpy (bytes, &magic, 4);
            std::memcpy (bytes + 4, &length, 4);
        }

        ASSERT_TRUE (unchangedBy (blob.getData(), (int) blob.getSize(), "random blob " + juce::String (i)));
    }
}

TEST (Processor, OfflineRenderingPassesInputThroughAndFreezesTheChain)
{
    constexpr int blockSize = 256;
    AudioPluginAudioProcessor reference, offline;

    // Both processors get identical settings (processing on, gain in Safe Mode, the other switches
    // on) and identical preparation, so their outputs match sample for sample while both run in
    // real time.
    for (auto* p : { &reference, &offline })
    {
        setAwayFromDefaults (*p);
        p->getAlgorithmParameters().bypass->setValueNotifyingHost (0.0f);
        p->getAlgorithmParameters().gainCompensation->setValueNotifyingHost (1.0f);
        p->prepareToPlay (48000.0, blockSize);
    }

    juce::Random random (7);
    juce::MidiBuffer midi;

    // Uniform noise in [-0.8, 0.8) from the shared generator. Each call advances the generator, so
    // the two processors must be given copies of one block, never two separate calls.
    const auto noiseBlock = [&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, random.nextFloat() * 1.6f - 0.8f);
        return block;
    };

    // Both run the same first blocks; the second then spends a while offline with its
    // switches moving, which must neither change the audio nor advance anything.
    for (int b = 0; b < 3; ++b)
    {
        auto block = noiseBlock();
        auto copy = block;
        reference.processBlock (block, midi);
        offline.processBlock (copy, midi);
    }

    // While non-realtime, every output must equal its input bit for bit whatever the switches do:
    // bypass flips every block and voicing every second block.
    offline.setNonRealtime (true);
    const auto& p = offline.getAlgorithmParameters();

    for (int b = 0; b < 20; ++b)
    {
        p.bypass->setValueNotifyingHost ((float) (b % 2));
        p.voicing->setValueNotifyingHost ((float) ((b / 2) % 2));
        auto input = noiseBlock();
        auto block = input;
        offline.processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (block.getReadPointer (c), input.getReadPointer (c), sizeof (float) * blockSize), 0)
                << "offline block " << b;
    }

    // Puts offline back to reference's settings (bypass off, voicing Calde) before real time
    // resumes. The next five blocks must then match reference exactly, which holds only if nothing
    // inside offline moved during its offline stretch.
    p.bypass->setValueNotifyingHost (0.0f);
    p.voicing->setValueNotifyingHost (1.0f);
    offline.setNonRealtime (false);

    for (int b = 0; b < 5; ++b)
    {
        auto block = noiseBlock();
        auto copy = block;
        reference.processBlock (block, midi);
        offline.processBlock (copy, midi);

        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (block.getReadPointer (c), copy.getReadPointer (c), sizeof (float) * blockSize), 0)
                << "block " << b << " after returning to real time";
    }
}

// A fresh processor heard from its first sample must match one that first ran eight blocks of
// silence with the same settings. This requires that no fade or smoothing runs from the
// constructed state to the case's settings.
TEST (Processor, ANewInstanceSoundsFromItsFirstSampleAsOneWarmedUpOnSilence)
{
    constexpr int blockSize = 256, warmUpBlocks = 8, blocks = 12;

    // When the case's settings reach the processor: set before prepareToPlay, set after it,
    // restored from a saved state before it, or set just before the first processed block.
    enum class Arrival
    {
        beforePrepare,
        afterPrepare,
        restoredState,
        withTheFirstBlock
    };

    struct Case
    {
        const char* name;
        Arrival arrival;
        float externalization, material, voicing, gain, bypass;
    };

    // Each differs from the blocks' constructed state (every block processing, gain 1).
    const Case cases[] {
        { "defaults set before prepareToPlay", Arrival::beforePrepare, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
        { "cloth and Calde after prepareToPlay", Arrival::afterPrepare, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { "cloth and Calde restored", Arrival::restoredState, 0.0f, 1.0f, 1.0f, 0.5f, 0.0f },
        { "externalization and safe mode restored", Arrival::restoredState, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f },
        { "bypass with the first block", Arrival::withTheFirstBlock, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f },
    };

    juce::MidiBuffer midi;

    for (const auto& c : cases)
    {
        const auto setValues = [&c] (AudioPluginAudioProcessor& processor)
        {
            const auto& p = processor.getAlgorithmParameters();
            p.externalization->setValueNotifyingHost (c.externalization);
            p.earpadMaterial->setValueNotifyingHost (c.material);
            p.voicing->setValueNotifyingHost (c.voicing);
            p.gainCompensation->setValueNotifyingHost (c.gain);
            p.bypass->setValueNotifyingHost (c.bypass);
        };

        // Taken from a separate instance and used only by the restoredState cases; the other cases
        // ignore it.
        juce::MemoryBlock state;
        {
            AudioPluginAudioProcessor source;
            setValues (source);
            source.getStateInformation (state);
        }

        AudioPluginAudioProcessor fresh, warm;

        // Both processors take the same arrival path, so the warm-up is their only difference.
        for (auto* processor : { &fresh, &warm })
        {
            if (c.arrival == Arrival::beforePrepare)
                setValues (*processor);
            else if (c.arrival == Arrival::restoredState)
                processor->setStateInformation (state.getData(), (int) state.getSize());

            processor->prepareToPlay (48000.0, blockSize);

            if (c.arrival == Arrival::afterPrepare)
                setValues (*processor);
        }

        for (int b = 0; b < warmUpBlocks; ++b)
        {
            // In the withTheFirstBlock case each processor gets its settings just before its own
            // first processBlock: warm here, fresh in the loop below.
            if (b == 0 && c.arrival == Arrival::withTheFirstBlock)
                setValues (warm);

            auto quiet = korvel::test::silence (2, blockSize);
            warm.processBlock (quiet, midi);
        }

        for (int b = 0; b < blocks; ++b)
        {
            if (b == 0 && c.arrival == Arrival::withTheFirstBlock)
                setValues (fresh);

            // Left only, so that a crossfeed fading out would show on the right.
            auto input = korvel::test::noise (2, blockSize, 40 + b);
            input.clear (1, 0, blockSize);
            auto fromFresh = input;
            auto fromWarm = input;
            fresh.processBlock (fromFresh, midi);
            warm.processBlock (fromWarm, midi);

            // Exact equality, not a tolerance.
            ASSERT_TRUE (korvel::test::identicalSamples (fromFresh, fromWarm)) << c.name << ", block " << b;
        }
    }
}

//==============================================================================
TEST (Processor, TheLv2BuildOffersTheHostNoBypassParameterToOverwrite)
{
    // JUCE's LV2 wrapper would write the bypass parameter from the host's enable port every
    // block; every other wrapper makes it the host's bypass.
    const std::pair<juce::AudioProcessor::WrapperType, bool> cases[] = {
        { juce::AudioProcessor::wrapperType_Undefined, true },
        { juce::AudioProcessor::wrapperType_VST3, true },
        { juce::AudioProcessor::wrapperType_AudioUnit, true },
        { juce::AudioProcessor::wrapperType_Standalone, true },
        { juce::AudioProcessor::wrapperType_LV2, false },
    };

    for (const auto& [wrapper, offersBypass] : cases)
    {
        // The type is reset straight after construction, so later instances built in this binary
        // get the undefined wrapper again.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        AudioPluginAudioProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        // Only the LV2 case expects null from getBypassParameter; every other wrapper expects the
        // bypass parameter itself.
        const auto* expected = offersBypass ? processor.getAlgorithmParameters().bypass : nullptr;
        EXPECT_EQ (processor.getBypassParameter(), expected) << juce::AudioProcessor::getWrapperTypeDescription (wrapper);
    }
}

TEST (Processor, HostBypassAndBypassParameterEachCrossfadeToDryWithoutOverwritingTheOther)
{
    constexpr int blockSize = 64, blocks = 60;

    struct Case
    {
        bool bypassParameter, hostBypass, expectDry;
    };

    const Case cases[] = {
        { false, false, false },
        { true, false, true },
        { false, true, true },
        { true, true, true },
    };

    // The largest sample-to-sample step of a steady, fully processed 100 Hz sine; a hard
    // switch between processed and dry steps by far more than that.
    const auto runSteady = [&] (bool bypassed)
    {
        AudioPluginAudioProcessor processor;
        // Soft Cloth makes the processed signal differ from the input. Each sine block starts at
        // sample b * blockSize, so blocks join without a phase jump.
        processor.getAlgorithmParameters().earpadMaterial->setValueNotifyingHost (1.0f);
        processor.getAlgorithmParameters().bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
        processor.prepareToPlay (48000.0, blockSize);
        juce::MidiBuffer midi;
        float largestStep = 0.0f, previous = 0.0f;

        for (int b = 0; b < blocks; ++b)
        {
            auto buffer = korvel::test::sine (2, blockSize, 100.0, 48000.0, 0.5f, (juce::int64) b * blockSize);
            processor.processBlock (buffer, midi);

            for (int i = 0; i < blockSize; ++i)
            {
                if (b >= 10)
                    largestStep = std::max (largestStep, std::abs (buffer.getSample (0, i) - previous));
                previous = buffer.getSample (0, i);
            }
        }

        return largestStep;
    };

    // The bound is the larger of the processed and dry largest steps. For the dry sine that is
    // about 0.5 * 2π * 100 / 48000 ≈ 0.0065, and the switch may exceed the bound by at most 10%.
    const auto steadyStep = std::max (runSteady (false), runSteady (true));

    for (const auto& c : cases)
    {
        const auto name = juce::String ("parameter ") + (c.bypassParameter ? "on" : "off") + ", host bypass "
                          + (c.hostBypass ? "on" : "off");
        AudioPluginAudioProcessor processor;
        const auto& p = processor.getAlgorithmParameters();
        p.earpadMaterial->setValueNotifyingHost (1.0f);
        processor.prepareToPlay (48000.0, blockSize);
        juce::MidiBuffer midi;
        float largestStep = 0.0f, previous = 0.0f;

        // Processed for a while, then both switches move to the case's setting mid-signal.
        for (int b = 0; b < blocks; ++b)
        {
            // Block 20 is the switch point. The parameter moves then, and from then on host bypass
            // means calling processBlockBypassed instead of processBlock.
            if (b == 20)
                p.bypass->setValueNotifyingHost (c.bypassParameter ? 1.0f : 0.0f);

            const auto input = korvel::test::sine (2, blockSize, 100.0, 48000.0, 0.5f, (juce::int64) b * blockSize);
            auto buffer = input;

            if (b >= 20 && c.hostBypass)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);

            // From block 10 on: the material's own fade-in at the start is over by then.
            for (int i = 0; i < blockSize; ++i)
            {
                if (b >= 10)
                    largestStep = std::max (largestStep, std::abs (buffer.getSample (0, i) - previous));
                previous = buffer.getSample (0, i);
            }

            // Block 59, the 40th block from the switch block, must equal the input bit for bit
            // exactly when either bypass is on.
            if (b == blocks - 1)
            {
                auto dry = true;

                for (int ch = 0; ch < 2; ++ch)
                    dry = dry && std::memcmp (buffer.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * blockSize) == 0;

                EXPECT_EQ (dry, c.expectDry) << name << ": the output after the ramp";
            }
        }

        EXPECT_LE (largestStep, steadyStep * 1.1f) << name << ": the switch clicks";
        // The host's bypass must not write the parameter: with the parameter off and host bypass
        // on, get() stays false.
        EXPECT_EQ (p.bypass->get(), c.bypassParameter) << name << ": the host's bypass wrote the parameter";
    }
}

TEST (State, ARestoreTellsEveryListenerOfEveryValueWithoutAGesture)
{
    // Keeps the last value reported for each parameter index and counts every gesture begin and
    // end call.
    struct Listener : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { changes[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }

        std::map<int, float> changes;
        int gestures = 0;
    };

    AudioPluginAudioProcessor source, restored;
    setAwayFromDefaults (source);
    const auto state = stateOf (source);

    Listener listener;
    restored.addListener (&listener);

    // Two bytes cannot hold the header, so this restore must be refused without notifying anyone.
    setState (restored, juce::MemoryBlock ("xx", 2));
    EXPECT_TRUE (listener.changes.empty()) << "an unreadable state changed something";

    setState (restored, state);
    restored.removeListener (&listener);

    // Every index reports its restored value: the two-way parameters 1, gain 0.5.
    EXPECT_EQ (listener.changes, (std::map<int, float> { { 0, 1.0f }, { 1, 1.0f }, { 2, 1.0f }, { 3, 0.5f }, { 4, 1.0f } }));
    // A restore changes values without any gesture begin or end calls.
    EXPECT_EQ (listener.gestures, 0);
    EXPECT_EQ (parameterValues (restored), parameterValues (source));
}
