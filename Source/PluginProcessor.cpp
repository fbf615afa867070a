#include "PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "services/Analytics.h"
#include "services/Properties.h"

namespace korvel
{

//==============================================================================
VoicingParameter::VoicingParameter()
    : juce::AudioParameterBool (juce::ParameterID { "Voic", 1 },
                                "Voicing",
                                false,
                                juce::AudioParameterBoolAttributes()
                                    .withStringFromValueFunction ([] (bool isCalde, int)
                                                                  { return juce::String (isCalde ? "Calde" : "Strell"); })
                                    .withValueFromStringFunction ([] (const juce::String& text)
                                                                  { return text == "Calde"; }))
{
}

AlgorithmParameters::AlgorithmParameters()
    : externalization (new juce::AudioParameterBool (juce::ParameterID { "Biau", 1 }, "Externalization", false)),
      voicing (new VoicingParameter()),
      earpadMaterial (new juce::AudioParameterChoice (juce::ParameterID { "Mtrl", 1 }, "Earpad Material",
                                                      juce::StringArray { "Faux Leather", "Soft Cloth" }, 0)),
      gainCompensation (new juce::AudioParameterChoice (juce::ParameterID { "Gain", 1 }, "Gain Compensation",
                                                        juce::StringArray { "Off", "Equal Loudness", "Safe Mode" }, 0)),
      bypass (new juce::AudioParameterBool (juce::ParameterID { "Byps", 1 }, "Bypass", false))
{
}

//==============================================================================
AudioPluginAudioProcessor::AudioPluginAudioProcessor (std::optional<dsp::VectorPath> vectorPathToUse)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      requestedVectorPath (vectorPathToUse)
{
    // The host and the saved state see the parameters in this order, not the record's.
    addParameter (algorithmParameters.externalization);
    addParameter (algorithmParameters.earpadMaterial);
    addParameter (algorithmParameters.voicing);
    addParameter (algorithmParameters.gainCompensation);
    addParameter (algorithmParameters.bypass);

    initialiseAnalytics();
}

const juce::String AudioPluginAudioProcessor::getName() const
{
    return "Pellar";
}

juce::AudioProcessorParameter* AudioPluginAudioProcessor::getBypassParameter() const
{
    // JUCE's LV2 wrapper would write this parameter from the host's enable port on every
    // block, so the host's own Bypass control and the editor's switch would be overwritten.
    // Without it the wrapper calls processBlockBypassed while the host disables the plug-in,
    // and both bypasses stay usable side by side.
    if (wrapperType == wrapperType_LV2)
        return nullptr;

    return algorithmParameters.bypass;
}

bool AudioPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::stereo() && layouts.getMainOutputChannelSet() == input;
}

//==============================================================================
void AudioPluginAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto* input = getBus (true, 0);
    const juce::dsp::ProcessSpec processSpec { sampleRate,
                                               (juce::uint32) samplesPerBlock,
                                               (juce::uint32) (input != nullptr ? input->getNumberOfChannels() : 0) };

    vectorPath = dsp::runnableVectorPath (requestedVectorPath.has_value() ? requestedVectorPath
                                                                          : dsp::vectorPathFromEnvironment());

    headphoneFilter.prepare (processSpec, vectorPath);
    voicingFilter.prepare (processSpec, vectorPath);
    gainCompensationProcess.prepare (processSpec);
    crossFeed.prepare (processSpec, vectorPath);
    bypassProcess.prepare (processSpec, 0);

    preparedBlockSize = samplesPerBlock;
    setLatencySamples (0);
}

void AudioPluginAudioProcessor::releaseResources()
{
    bypassProcess.releaseResources();
    crossFeed.releaseResources();
    voicingFilter.releaseResources();
    headphoneFilter.releaseResources();
}

void AudioPluginAudioProcessor::updateParameters (bool hostBypassed)
{
    const auto& p = algorithmParameters;

    bypassProcess.setBypassed (p.bypass->get() || hostBypassed);
    crossFeed.setBypassed (! p.externalization->get());

    const auto calde = p.voicing->get();
    voicingFilter.setBypassed (! calde);

    const auto material = p.earpadMaterial->getIndex();
    headphoneFilter.setMode (material == 0 ? dsp::filters::HeadphoneFilter::Mode::FauxLeather
                                           : dsp::filters::HeadphoneFilter::Mode::SoftCloth);

    using GainMode = dsp::GainCompensationProcess::GainMode;
    const auto gainIndex = p.gainCompensation->getIndex();
    const auto gainMode = gainIndex == 0 ? GainMode::Off : gainIndex == 1 ? GainMode::EqualLoudness
                                                                          : GainMode::SafeMode;

    gainCompensationProcess.updateGain (gainMode, material, 0, calde ? 1 : 0);

    // Safe mode promises full scale at the output, which the crossfeed's re-summing of the
    // clipped signal would break.
    outputClipper.setBypassed (gainMode != GainMode::SafeMode);

    // A new instance starts where its parameters say, however they arrived before its first
    // block (set before or after prepareToPlay, a restored state, a host's messages with the
    // block): no fade from the blocks' constructed state. From then on, changes ramp.
    if (! processedFirstBlock)
    {
        headphoneFilter.reset();
        voicingFilter.reset();
        gainCompensationProcess.reset();
        crossFeed.reset();
        bypassProcess.reset();
    }
}

void AudioPluginAudioProcessor::processChain (juce::AudioBuffer<float>& buffer)
{
    // The global bypass never skips the chain: the blocks keep their state current and the
    // scope replaces their output by the dry copy.
    bypassProcess.processInPlace (buffer, [&]
                                  {
                                      headphoneFilter.process (buffer);
                                      voicingFilter.process (buffer);
                                      gainCompensationProcess.process (buffer);
                                      crossFeed.process (buffer);
                                      outputClipper.process (buffer); });
}

void AudioPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void AudioPluginAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

void AudioPluginAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    // A monitoring aid: an offline export gets the mix untouched.
    if (isNonRealtime())
        return;

    juce::ScopedNoDenormals noDenormals;

    const auto totalInputs = getTotalNumInputChannels();
    const auto totalOutputs = getTotalNumOutputChannels();

    for (auto channel = totalInputs; channel < totalOutputs; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    updateParameters (hostBypassed);

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = std::min (buffer.getNumChannels(), totalInputs);

    processedFirstBlock = true;

    if (numSamples <= preparedBlockSize)
    {
        juce::AudioBuffer<float> chain (buffer.getArrayOfWritePointers(), numChannels, numSamples);
        processChain (chain);
        return;
    }

    // Some hosts send more than they prepared for: run the chain on pieces that fit.
    for (int start = 0; start < numSamples && preparedBlockSize > 0; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start,
                                        std::min (preparedBlockSize, numSamples - start));
        processChain (piece);
    }
}

//==============================================================================
juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    return new AudioPluginAudioProcessorEditor (*this);
}

//==============================================================================
juce::String AudioPluginAudioProcessor::getStateTagName() const
{
    return getName().replace (" ", "_");
}

void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement root (getStateTagName());
    auto* parametersElement = root.createNewChildElement ("parameters");

    for (auto* parameter : getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            parametersElement->setAttribute (hosted->getParameterID(), parameter->getCurrentValueAsText());

    destData.reset();
    copyXmlToBinary (root, destData);
}

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's reader accepts a document cut off after its first child, so a
    // truncated state would half-restore: the stored length says whether the text is whole.
    // Text that is not UTF-8 can not be a saved state either.
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto textLength = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (textLength > (juce::uint32) (sizeInBytes - 8)
        || ! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data) + 8, (int) textLength))
        return;

    const auto root = getXmlFromBinary (data, sizeInBytes);

    if (root == nullptr)
        return;

    const auto* parametersElement = root->getChildByName ("parameters");

    if (parametersElement == nullptr)
        return;

    // Every listener hears of the restored values: an LV2 host learns them only from the change
    // messages its wrapper sends, and an open editor's controls follow them. It is no user
    // gesture, so no change gesture is begun; JUCE's VST3 wrapper turns no change made during
    // a restore into an edit, and tells its host to read every value again afterwards.
    for (auto* parameter : getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            parameter->setValueNotifyingHost (parameter->getValueForText (parametersElement->getStringAttribute (hosted->getParameterID())));
}

//==============================================================================
void AudioPluginAudioProcessor::initialiseAnalytics()
{
    auto* properties = Properties::getInstance();

    if (properties == nullptr || ! properties->getGatherAnalytics())
        return;

    const Analytics::ScopedInstance analytics;

    if (analytics.get() == nullptr)
        return;

    analytics->logEvent ("InstanceCreated",
                         { { "host-description", juce::PluginHostType().getHostDescription() },
                           { "plugin-format", juce::AudioProcessor::getWrapperTypeDescription (wrapperType) },
                           { "name", getName().toStdString() } });
}

} // namespace korvel

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new korvel::AudioPluginAudioProcessor();
}
