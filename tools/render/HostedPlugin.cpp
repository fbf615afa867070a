#include "HostedPlugin.h"

#include <cstdlib>
#if ! JUCE_WINDOWS
    #include <dlfcn.h>
#endif
#include <regex>
#include <vector>

// The VST3 interfaces (their identifiers are defined in JUCE's VST3 host), to read a VST3
// plug-in's program lists as a host's preset browser does.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

namespace korvel::render
{

namespace
{
    juce::String quoted (const juce::String& text)
    {
        return "\"" + text + "\"";
    }

    juce::String quotedList (const juce::StringArray& texts)
    {
        juce::StringArray result;

        for (const auto& text : texts)
            result.add (quoted (text));

        return result.joinIntoString (", ");
    }

    /*  The presets a host lists for the plug-in. A VST3 host reads the program lists of the
        plug-in's units: JUCE's VST3 host only offers programs behind a program-change parameter,
        which a plug-in with one program does not have. An LV2 host lists the bundle's presets,
        which JUCE's LV2 host returns as programs.
    */
    juce::StringArray getPresetNames (juce::AudioPluginInstance& instance)
    {
        struct Vst3ProgramLists final : public juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override
            {
                isVst3 = true;
                auto* component = client.getIComponentPtr();
                Steinberg::Vst::IUnitInfo* units = nullptr;

                if (component == nullptr
                    || component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)) != Steinberg::kResultOk
                    || units == nullptr)
                    return;

                for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
                {
                    Steinberg::Vst::ProgramListInfo info {};

                    if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
                        continue;

                    for (Steinberg::int32 program = 0; program < info.programCount; ++program)
                    {
                        Steinberg::Vst::String128 name {};

                        if (units->getProgramName (info.id, program, name) == Steinberg::kResultOk)
                            names.add (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
                    }
                }

                units->release();
            }

            bool isVst3 = false;
            juce::StringArray names;
        };

        Vst3ProgramLists lists;
        instance.getExtensions (lists);

        if (lists.isVst3)
            return lists.names;

        juce::StringArray names;

        for (int program = 0; program < instance.getNumPrograms(); ++program)
            names.add (instance.getProgramName (program));

        return names;
    }

    juce::File resolvePath (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    bool looksLikeUri (const juce::String& text)
    {
        return text.contains ("://") && ! resolvePath (text).exists();
    }

    juce::File userFolder (const juce::String& name)
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name);
    }

    /** What the framework's VST3 host loads for a bundle. On Windows it takes only the module
        inside a bundle folder (Contents/x86_64-win/NAME.vst3), so a bundle is given as hosts are
        given it and the module is found here; elsewhere the bundle itself.
    */
    juce::File vst3ModuleFile (const juce::File& bundle)
    {
#if JUCE_WINDOWS
        if (bundle.isDirectory())
            return bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName());
#endif

        return bundle;
    }

    /** The URI of the plug-in that an LV2 bundle declares in its manifest. */
    juce::String findLv2Uri (const juce::File& bundle)
    {
        const auto manifest = bundle.getChildFile ("manifest.ttl");

        if (! manifest.existsAsFile())
            throw Failure ("not an LV2 bundle (no manifest.ttl): " + bundle.getFullPathName().toStdString());

        const auto text = manifest.loadFileAsString().toStdString();
        const std::regex pluginSubject (R"(<([^<>\s]+)>\s+a\s+lv2:Plugin\b)");
        std::smatch match;

        if (std::regex_search (text, match, pluginSubject))
            return juce::String (match[1].str());

        throw Failure ("the LV2 bundle declares no plug-in: " + bundle.getFullPathName().toStdString());
    }

    PluginFormat parseFormat (const juce::String& text)
    {
        if (text.equalsIgnoreCase ("vst3"))
            return PluginFormat::vst3;

        if (text.equalsIgnoreCase ("lv2"))
            return PluginFormat::lv2;

        throw Failure ("unknown plug-in format \"" + text.toStdString() + "\" (use vst3 or lv2)");
    }

    /*  A package installs this tool as <prefix>/bin/pellar-render and the plug-in beside it in
        <prefix>/lib/vst3 and <prefix>/lib/lv2. That copy is the one the tool came with, so it
        comes before a user's own copy; a tool run from the build tree has no such neighbour.
    */
    juce::File installedBesideTool (const juce::String& pathInPrefix)
    {
#if ! JUCE_LINUX
        juce::ignoreUnused (pathInPrefix);
        return {};
#else
        // The framework's executable location comes from argv[0], which is a bare name when
        // the tool is started through PATH; the kernel's link names the file itself.
        const auto toolFolder = juce::File ("/proc/self/exe").getLinkedTarget().getParentDirectory();

        if (toolFolder.getFileName() != "bin")
            return {};

        const auto candidate = toolFolder.getParentDirectory().getChildFile (pathInPrefix);
        return candidate.isDirectory() ? candidate : juce::File();
#endif
    }

    PluginLocation defaultPlugin (PluginFormat format)
    {
        if (format == PluginFormat::vst3)
        {
            const auto beside = installedBesideTool ("lib/vst3/Pellar.vst3");
            const auto installed = userFolder (".vst3").getChildFile ("Pellar.vst3");
            const juce::File built { juce::String (PELLAR_DEFAULT_VST3) };

            if (beside != juce::File())
                return { format, beside, {} };

            if (installed.isDirectory())
                return { format, installed, {} };

            if (juce::String (PELLAR_DEFAULT_VST3).isNotEmpty() && built.isDirectory())
                return { format, built, {} };

            throw Failure ("no Pellar.vst3 found in " + installed.getParentDirectory().getFullPathName().toStdString()
                           + (juce::String (PELLAR_DEFAULT_VST3).isNotEmpty() ? " or at " + built.getFullPathName().toStdString() : std::string())
                           + "; build the plug-in or give --plugin");
        }

        // The bundle beside the tool is loaded as that bundle: by URI, a copy in ~/.lv2 would win.
        const auto beside = installedBesideTool ("lib/lv2/Pellar.lv2");

        if (beside != juce::File())
            return { format, beside, findLv2Uri (beside) };

        // A user's LV2 is found the way a DAW finds it: by URI in the standard folders.
        const auto installed = userFolder (".lv2").getChildFile ("Pellar.lv2");

        if (installed.isDirectory())
            return { format, {}, findLv2Uri (installed) };

        const juce::File built { juce::String (PELLAR_DEFAULT_LV2) };

        if (juce::String (PELLAR_DEFAULT_LV2).isNotEmpty() && built.isDirectory())
            return { format, built, findLv2Uri (built) };

        throw Failure ("no Pellar.lv2 found in " + userFolder (".lv2").getFullPathName().toStdString()
                       + (juce::String (PELLAR_DEFAULT_LV2).isNotEmpty() ? " or at " + built.getFullPathName().toStdString() : std::string())
                       + "; build the plug-in or give --plugin");
    }
} // namespace

PluginLocation findPlugin (const juce::String& pluginOption, const juce::String& formatOption)
{
    if (pluginOption.isEmpty())
        return defaultPlugin (formatOption.isEmpty() ? PluginFormat::vst3 : parseFormat (formatOption));

    if (looksLikeUri (pluginOption))
    {
        if (formatOption.isNotEmpty() && parseFormat (formatOption) != PluginFormat::lv2)
            throw Failure ("a plug-in URI names an LV2 plug-in, not " + formatOption.toStdString());

        return { PluginFormat::lv2, {}, pluginOption };
    }

    const auto bundle = resolvePath (pluginOption);

    if (! bundle.exists())
        throw Failure ("plug-in not found: " + bundle.getFullPathName().toStdString());

    auto format = PluginFormat::vst3;

    if (formatOption.isNotEmpty())
        format = parseFormat (formatOption);
    else if (bundle.hasFileExtension ("vst3"))
        format = PluginFormat::vst3;
    else if (bundle.hasFileExtension ("lv2") || bundle.getChildFile ("manifest.ttl").existsAsFile())
        format = PluginFormat::lv2;
    else
        throw Failure ("can not tell the format of " + bundle.getFullPathName().toStdString() + "; give --format vst3 or --format lv2");

    if (format == PluginFormat::lv2)
    {
        if (! bundle.isDirectory())
            throw Failure ("an LV2 plug-in is a bundle folder, not a file: " + bundle.getFullPathName().toStdString());

        return { format, bundle, findLv2Uri (bundle) };
    }

    return { format, bundle, {} };
}

//==============================================================================
#if JUCE_PLUGINHOST_LV2
/*  JUCE's LV2 host looks for bundles only in ~/.lv2 and the system folders, and only once,
    when the format is created. To load one particular bundle (and not an installed copy with
    the same URI), the host is shown a private home folder whose .lv2 holds just that bundle.
*/
class HostedPlugin::PrivateLv2Folder
{
public:
    explicit PrivateLv2Folder (const juce::File& bundle)
        : home (makeUniqueFolder())
    {
        const auto lv2Folder = home.getChildFile (".lv2");
        const auto link = lv2Folder.getChildFile (bundle.getFileName());

        if (! lv2Folder.createDirectory()
            || ! (bundle.createSymbolicLink (link, true) || bundle.copyDirectoryTo (link)))
            throw Failure ("can not prepare a folder for the LV2 bundle in " + home.getFullPathName().toStdString());
    }

    ~PrivateLv2Folder()
    {
        home.deleteRecursively (false);
    }

    template <typename Function>
    void runWithHome (Function&& function)
    {
        const auto* previous = std::getenv ("HOME");
        const juce::String previousHome = previous != nullptr ? juce::String (previous) : juce::String();

        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        function();

        if (previous != nullptr)
            setenv ("HOME", previousHome.toRawUTF8(), 1);
        else
            unsetenv ("HOME");
    }

private:
    // mkdtemp creates the folder atomically, so runs started side by side never share one.
    static juce::File makeUniqueFolder()
    {
        const auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("pellar-render-lv2-XXXXXX")
                                 .getFullPathName();
        std::vector<char> path (pattern.toRawUTF8(), pattern.toRawUTF8() + pattern.getNumBytesAsUTF8() + 1);

        if (mkdtemp (path.data()) == nullptr)
            throw Failure ("can not create a temporary folder for the LV2 bundle in " + pattern.toStdString());

        return juce::File (juce::String::fromUTF8 (path.data()));
    }

    juce::File home;
};
#else
/*  Without LV2 hosting (the Windows build) an LV2 location fails below with a clear message. */
class HostedPlugin::PrivateLv2Folder
{
public:
    explicit PrivateLv2Folder (const juce::File&) {}

    template <typename Function>
    void runWithHome (Function&& function)
    {
        function();
    }
};
#endif

HostedPlugin::HostedPlugin (const PluginLocation& locationToLoad)
    : location (locationToLoad)
{
    if (location.format == PluginFormat::lv2 && location.bundle != juce::File())
    {
        privateLv2Folder = std::make_unique<PrivateLv2Folder> (location.bundle);
        privateLv2Folder->runWithHome ([this]
                                       { formatManager.addDefaultFormats(); });
    }
    else
    {
        formatManager.addDefaultFormats();
    }

    const auto formatName = getFormatName();
    juce::AudioPluginFormat* format = nullptr;

    for (auto* candidate : formatManager.getFormats())
        if (candidate->getName() == formatName)
            format = candidate;

    if (format == nullptr)
        throw Failure ("this build of pellar-render can not host " + formatName.toStdString() + " plug-ins");

    const auto identifier = location.format == PluginFormat::lv2 ? location.uri : vst3ModuleFile (location.bundle).getFullPathName();
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format->findAllTypesForFile (descriptions, identifier);

    if (descriptions.isEmpty())
        throw Failure ("no " + formatName.toStdString() + " plug-in found at " + getLocationText().toStdString());

    juce::String error;
    instance = formatManager.createPluginInstance (*descriptions.getFirst(), 48000.0, 512, error);

    if (instance == nullptr)
        throw Failure ("could not load " + getLocationText().toStdString() + ": "
                       + (error.isNotEmpty() ? error.toStdString() : std::string ("unknown reason")));

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());

    if (! instance->setBusesLayout (stereo))
        throw Failure ("the plug-in refuses a stereo input and output");
}

HostedPlugin::~HostedPlugin()
{
    if (instance != nullptr)
        release();

    instance.reset();
}

juce::String HostedPlugin::getFormatName() const
{
    return location.format == PluginFormat::vst3 ? "VST3" : "LV2";
}

juce::String HostedPlugin::getLocationText() const
{
    if (location.format == PluginFormat::vst3)
        return location.bundle.getFullPathName();

    return location.uri + (location.bundle != juce::File() ? " (" + location.bundle.getFullPathName() + ")" : juce::String());
}

//==============================================================================
juce::StringArray HostedPlugin::getValueTexts (const juce::AudioProcessorParameter& parameter)
{
    // More steps than this is a continuous control with no list of texts worth showing.
    constexpr auto maximumSteps = 1000;
    const auto steps = parameter.getNumSteps();

    juce::StringArray texts;

    if (steps < 2 || steps > maximumSteps)
        return texts;

    for (int step = 0; step < steps; ++step)
        texts.add (parameter.getText ((float) step / (float) (steps - 1), 1024));

    return texts;
}

void HostedPlugin::setParameter (const juce::String& name, const juce::String& valueText)
{
    juce::Array<juce::AudioProcessorParameter*> matches;
    juce::StringArray allNames;

    for (auto* parameter : instance->getParameters())
    {
        allNames.add (parameter->getName (1024));

        if (parameter->getName (1024) == name)
            matches.add (parameter);
    }

    if (matches.isEmpty())
        throw Failure ("unknown parameter " + quoted (name).toStdString() + "; the plug-in has " + quotedList (allNames).toStdString());

    // An LV2 host lists its own "Bypass" (the plug-in's enabled port) beside the plug-in's:
    // both are set, as the plug-in's follows the port on every block anyway.
    for (auto* parameter : matches)
    {
        auto value = parameter->getValueForText (valueText);

        if (parameter->getText (value, 1024) != valueText)
        {
            // A host's own switch may not parse its texts back; its steps still name them.
            const auto texts = getValueTexts (*parameter);
            const auto step = texts.indexOf (valueText);

            if (step < 0)
                throw Failure ("parameter " + quoted (name).toStdString() + " has no value " + quoted (valueText).toStdString()
                               + "; it knows " + quotedList (texts).toStdString());

            value = (float) step / (float) (texts.size() - 1);
        }

        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (value);
        parameter->endChangeGesture();
    }
}

//==============================================================================
void HostedPlugin::prepare (double sampleRate, int blockSize, bool offline)
{
    if (prepared)
        release();

    instance->setNonRealtime (offline);
    instance->prepareToPlay (sampleRate, blockSize);
    preparedBlockSize = blockSize;
    prepared = true;
}

void HostedPlugin::process (juce::AudioBuffer<float>& buffer)
{
    jassert (prepared && buffer.getNumChannels() == 2);
    juce::MidiBuffer midi;

    const auto step = sentBlockSize > 0 ? sentBlockSize : preparedBlockSize;

    for (int start = 0; start < buffer.getNumSamples(); start += step)
    {
        const auto length = juce::jmin (step, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        midi.clear();

        if (startHeapCounter != nullptr)
            startHeapCounter();

        instance->processBlock (block, midi);

        if (stopHeapCounter != nullptr)
            heapCallsCounted += stopHeapCounter();
    }
}

bool HostedPlugin::startCountingHeapCalls()
{
#if JUCE_WINDOWS
    // The counter is a preloaded shared object, which Windows has no equivalent of.
    startHeapCounter = nullptr;
    stopHeapCounter = nullptr;
#else
    // Found only when libpellar-heap-counter is preloaded (see HeapCallCounter.cpp).
    startHeapCounter = reinterpret_cast<void (*)()> (dlsym (RTLD_DEFAULT, "pellarHeapCounterStart"));
    stopHeapCounter = reinterpret_cast<long (*)()> (dlsym (RTLD_DEFAULT, "pellarHeapCounterStop"));

    if (startHeapCounter == nullptr || stopHeapCounter == nullptr)
    {
        startHeapCounter = nullptr;
        stopHeapCounter = nullptr;
    }
#endif

    heapCallsCounted = 0;
    return startHeapCounter != nullptr;
}

void HostedPlugin::release()
{
    if (prepared)
        instance->releaseResources();

    prepared = false;
}

void HostedPlugin::processSilence (int numSamples)
{
    juce::AudioBuffer<float> silence (2, numSamples);
    silence.clear();
    process (silence);
}

//==============================================================================
juce::MemoryBlock HostedPlugin::saveState()
{
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state;
}

void HostedPlugin::loadState (const juce::MemoryBlock& state)
{
    instance->setStateInformation (state.getData(), (int) state.getSize());
}

//==============================================================================
juce::String HostedPlugin::describe()
{
    juce::String text;
    text << "name: " << instance->getName() << "\n"
         << "format: " << getFormatName() << "\n"
         << "location: " << getLocationText() << "\n";

    const auto& parameters = instance->getParameters();
    const auto* hostBypass = instance->getBypassParameter();
    text << "parameters: " << parameters.size() << "\n";

    for (auto* parameter : parameters)
    {
        text << "parameter " << parameter->getParameterIndex() << ": " << quoted (parameter->getName (1024))
             << " = " << quoted (parameter->getCurrentValueAsText())
             << " texts: " << quotedList (getValueTexts (*parameter));

        if (parameter == hostBypass)
            text << " [host bypass]";

        text << "\n";
    }

    for (const auto isInput : { true, false })
    {
        const auto count = instance->getBusCount (isInput);
        text << (isInput ? "input buses: " : "output buses: ") << count << "\n";

        for (int index = 0; index < count; ++index)
            if (const auto* bus = instance->getBus (isInput, index))
                text << (isInput ? "input bus " : "output bus ") << index << ": " << quoted (bus->getName())
                     << " " << bus->getCurrentLayout().getDescription()
                     << " (" << bus->getNumberOfChannels() << " channels)\n";
    }

    struct LayoutCase
    {
        const char* name;
        juce::AudioChannelSet input, output;
    };

    const LayoutCase layoutCases[] {
        { "mono -> mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() },
        { "mono -> stereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() },
        { "stereo -> mono", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() },
        { "stereo -> stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
        { "5.1 -> 5.1", juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1() },
        { "disabled -> stereo", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo() },
    };

    const auto current = instance->getBusesLayout();
    juce::StringArray supported, refused;

    if (instance->getBusCount (true) == 1 && instance->getBusCount (false) == 1)
    {
        for (const auto& layoutCase : layoutCases)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (layoutCase.input);
            layout.outputBuses.add (layoutCase.output);
            (instance->checkBusesLayoutSupported (layout) ? supported : refused).add (layoutCase.name);
        }

        instance->setBusesLayout (current);
    }

    // What a host's preset list shows.
    const auto presets = getPresetNames (*instance);

    text << "supported layouts: " << supported.joinIntoString (", ") << "\n"
         << "refused layouts: " << refused.joinIntoString (", ") << "\n"
         << "latency: " << instance->getLatencySamples() << " samples\n"
         << "tail: " << instance->getTailLengthSeconds() << " s\n"
         << "programs: " << presets.size() << "\n";

    for (int program = 0; program < presets.size(); ++program)
        text << "program " << program << ": " << quoted (presets[program]) << "\n";

    return text;
}

} // namespace korvel::render
