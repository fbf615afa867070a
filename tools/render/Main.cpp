/*  pellar-render: renders audio through the built plug-in, loaded as a DAW loads it.

    pellar-render [options] [IN.wav] OUT.wav
*/

#include "AudioFiles.h"
#include "HostedPlugin.h"
#include "Plot.h"
#include "Rendering.h"
#include "Signals.h"

#include "ForgiveX11Errors.h"

#include <cmath>
#include <iostream>
#include <optional>

namespace korvel::render
{

namespace
{
    // This is the text that --help prints. Each option it lists is matched by a branch in
    // parseOptions, so an option added or renamed here must change there too.
    constexpr auto usage =
        "usage: pellar-render [options] [IN.wav] OUT.wav\n"
        "\n"
        "Renders IN.wav (or, without it, a built-in demo signal of about 8 s) through the\n"
        "plug-in into OUT.wav. OUT.wav may be left out when only --list, --response, --plot\n"
        "or --save-state is wanted.\n"
        "\n"
        "  --plugin PATH|URI   a .vst3 bundle, an .lv2 bundle folder, or the URI of an LV2\n"
        "                      installed in ~/.lv2 or the system LV2 folders\n"
        "                      (default: the plug-in installed beside this tool in\n"
        "                      ../lib/vst3 or ../lib/lv2, else ~/.vst3/Pellar.vst3 or\n"
        "                      ~/.lv2/Pellar.lv2, else the built one)\n"
        "  --format vst3|lv2   the plug-in format (default: from --plugin, else vst3)\n"
        "  --set \"Name=Value\"  sets a parameter by its name and value text; repeatable\n"
        "  --offline           renders as a host's offline export does (non-realtime)\n"
        "  --block N           block size in samples (default 512)\n"
        "  --send-block N      sends blocks of N samples to the plug-in prepared for --block, as a\n"
        "                      host that breaks its announced maximum does\n"
        "  --rate R            sample rate of the demo signal and the response (default 48000);\n"
        "                      an input file plays at its own rate, without resampling\n"
        "  --float             writes 32-bit float samples (default: 24-bit, float for a float input)\n"
        "  --response          prints the magnitude response of the settings (dB, 31 third-octave\n"
        "                      bands, impulse into the left input, left and right outputs)\n"
        "  --plot FILE         draws the magnitude response of the settings (left to left and left to\n"
        "                      right, dB over 20 Hz to 20 kHz) into FILE, a .png or an .svg\n"
        "  --list              prints the plug-in's name, parameters and their texts, buses, latency\n"
        "                      and programs (presets)\n"
        "  --load-state FILE   restores a saved plug-in state before the --set values are applied\n"
        "  --save-state FILE   saves the plug-in state after the --set values are applied\n"
        "  --show-editor S     shows the plug-in's editor in a window at the top left of the\n"
        "                      display for S seconds, after the --set values are applied\n"
        "  --count-heap-calls  prints how many heap calls the plug-in made while rendering OUT.wav\n"
        "                      (needs LD_PRELOAD of libpellar-heap-counter.so, built beside this tool)\n"
        "  --help              prints this text\n";

    // Holds what the command line asked for; run reads it and never changes it. Each default here
    // is what an option that was not given means.
    struct Options
    {
        juce::String plugin, format;
        juce::StringArray settings;
        bool offline = false, asFloat = false, response = false, list = false, help = false;
        bool countHeapCalls = false;
        int blockSize = 512;
        int sentBlockSize = 0; // 0: the block size
        int showEditorSeconds = 0;
        double sampleRate = 0.0; // 0: not given
        juce::String loadState, saveState, plot;
        juce::StringArray files;
    };

    // Only plain decimal digits pass, so a sign, a space or a fraction fails. The nine-digit limit
    // keeps getIntValue inside an int before the range test. For example, "--block 0" fails the
    // minimum of 1, and "--block 1024" returns 1024.
    int parseInteger (const juce::String& option, const juce::String& text, int minimum, int maximum)
    {
        if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 9
            || text.getIntValue() < minimum || text.getIntValue() > maximum)
            throw Failure (option.toStdString() + " needs a whole number from " + std::to_string (minimum)
                           + " to " + std::to_string (maximum) + ", not \"" + text.toStdString() + "\"");

        return text.getIntValue();
    }

    Options parseOptions (const juce::StringArray& args)
    {
        Options options;

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            // Takes the next argument as this option's value and moves i past it, so a value that
            // begins with a dash is still taken as a value. An option that comes last, with
            // nothing after it, fails instead.
            const auto value = [&]() -> juce::String
            {
                if (i + 1 >= args.size())
                    throw Failure ("option " + arg.toStdString() + " needs a value");

                return args[++i];
            };

            // Options may come in any order and may repeat. A repeated single-valued option keeps
            // its last value, while --set collects every one. A lone "-" is not an option and
            // counts as a file.
            if (arg == "--help" || arg == "-h")
                options.help = true;
            else if (arg == "--plugin")
                options.plugin = value();
            else if (arg == "--format")
                options.format = value();
            else if (arg == "--set")
                options.settings.add (value());
            else if (arg == "--offline")
                options.offline = true;
            else if (arg == "--float")
                options.asFloat = true;
            else if (arg == "--response")
                options.response = true;
            else if (arg == "--plot")
                options.plot = value();
            else if (arg == "--list")
                options.list = true;
            else if (arg == "--block")
                options.blockSize = parseInteger (arg, value(), 1, 65536);
            else if (arg == "--send-block")
                options.sentBlockSize = parseInteger (arg, value(), 1, 1 << 20);
            else if (arg == "--count-heap-calls")
                options.countHeapCalls = true;
            else if (arg == "--rate")
                options.sampleRate = parseInteger (arg, value(), 8000, 384000);
            else if (arg == "--load-state")
                options.loadState = value();
            else if (arg == "--save-state")
                options.saveState = value();
            else if (arg == "--show-editor")
                options.showEditorSeconds = parseInteger (arg, value(), 1, 3600);
            else if (arg.startsWith ("-") && arg != "-")
                throw Failure ("unknown option " + arg.toStdString() + " (see --help)");
            else
                options.files.add (arg);
        }

        // Files go by position. With two, the first is read and the last is written; with one, it
        // is the output and the demo signal is rendered.
        if (options.files.size() > 2)
            throw Failure ("too many files: give at most IN.wav and OUT.wav (see --help)");

        // OUT.wav may be left out only when some other result is asked for, so a run with nothing
        // to do fails here.
        if (options.files.isEmpty()
            && ! (options.list || options.response || options.plot.isNotEmpty() || options.saveState.isNotEmpty() || options.showEditorSeconds > 0 || options.help))
            throw Failure ("no output file given (see --help)");

        return options;
    }

    juce::File fileArgument (const juce::String& path)
    {
        // Relative paths resolve against the current working directory; absolute paths are used as
        // given.
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    juce::String describeSettings (HostedPlugin& plugin)
    {
        // Builds one "Name=Text" entry per parameter as the plug-in shows it now, joined by
        // commas. The result is printed above the response and used as the plot's second line.
        // Names are cut at 1024 characters.
        juce::StringArray settings;

        for (auto* parameter : plugin.getInstance().getParameters())
            settings.add (parameter->getName (1024) + "=" + parameter->getCurrentValueAsText());

        return settings.joinIntoString (", ");
    }

    /** Shows the editor the way a host does, in a window of its own, while the message loop
        runs; the editor is gone again before the plug-in is.
    */
    void showEditor (HostedPlugin& plugin, int seconds)
    {
        korvel::forgiveX11Errors();

        // The editor is owned here and is deleted when this function returns, while run still
        // holds the plug-in.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.getInstance().createEditorIfNeeded());

        // A null editor from createEditorIfNeeded means there is nothing to show.
        if (editor == nullptr)
            throw Failure ("the plug-in has no editor to show");

        editor->setTopLeftPosition (0, 0);
        // The editor gets its own top-level window rather than a parent component.
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);

        std::cout << "showing the editor (" << editor->getWidth() << " x " << editor->getHeight() << ") for "
                  << seconds << " s" << std::endl;

        // Blocks for the given time while the message loop runs, which the window needs in order
        // to paint and respond. At most 3600 s is 3,600,000 ms, well within an int.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (seconds * 1000);
    }

    juce::String describeRun (const HostedPlugin& plugin, bool offline)
    {
        // Added in parentheses after the plug-in's name in every report, so the output says how it
        // was run.
        return plugin.getFormatName() + (offline ? ", offline" : ", real-time");
    }

    int run (const juce::StringArray& args)
    {
        // Bad options throw Failure here, before anything else runs.
        const auto options = parseOptions (args);

        if (options.help)
        {
            // Help stops the run before any file is opened or any plug-in is loaded.
            std::cout << usage;
            return 0;
        }

        // Everything that can be checked without the plug-in is checked first, so that a
        // mistake costs no plug-in load and leaves nothing behind.
        std::optional<WavSource> input;
        juce::File output;

        // With two files the input is opened here, before the plug-in is loaded.
        if (options.files.size() == 2)
            input.emplace (fileArgument (options.files[0]));

        if (! options.files.isEmpty())
        {
            output = fileArgument (options.files[options.files.size() - 1]);
            // Checking the output now makes an unwritable path fail before any rendering time is
            // spent.
            checkWritable (output);
        }

        // An input file sets the rate. --rate conflicts only when it differs, so giving the file's
        // own rate is accepted.
        if (input.has_value() && options.sampleRate > 0.0 && options.sampleRate != input->getSampleRate())
            throw Failure ("the input plays at " + std::to_string ((int) input->getSampleRate())
                           + " Hz and is not resampled; --rate is for the demo signal");

        // The state file is read now, so a missing file fails early. It is applied only once the
        // plug-in exists.
        juce::MemoryBlock stateToLoad;

        if (options.loadState.isNotEmpty())
            stateToLoad = readBytes (fileArgument (options.loadState));

        if (options.saveState.isNotEmpty())
            checkWritable (fileArgument (options.saveState));

        if (options.plot.isNotEmpty())
            checkPlotTarget (fileArgument (options.plot));

        // Only the form is checked here; whether the name and value exist is left to setParameter.
        // "=5" fails for its empty name, while "Gain=" passes with an empty value text.
        for (const auto& setting : options.settings)
            if (! setting.containsChar ('=') || setting.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                throw Failure ("--set needs \"Name=Value\", not \"" + setting.toStdString() + "\"");

        // Example: with no input and no --rate the rate is 48000 Hz; an input at 44100 Hz gives
        // 44100.
        const auto sampleRate = input.has_value() ? input->getSampleRate()
                                                  : (options.sampleRate > 0.0 ? options.sampleRate : 48000.0);

        // Counting happens only during the render to OUT.wav, so without an output there is
        // nothing to count.
        if (options.countHeapCalls && options.files.isEmpty())
            throw Failure ("--count-heap-calls counts while rendering: give OUT.wav");

        HostedPlugin plugin (findPlugin (options.plugin, options.format));
        plugin.setSentBlockSize (options.sentBlockSize);

        // As a DAW does: restore the project's state, start the plug-in, then change
        // parameters while it runs. JUCE's LV2 host re-creates the plug-in in prepareToPlay
        // from its saved state, which would lose host-side changes made before it.
        if (options.loadState.isNotEmpty())
            plugin.loadState (stateToLoad);

        // This first preparation serves only to apply the settings; the render below prepares
        // again.
        plugin.prepare (sampleRate, options.blockSize, options.offline);

        for (const auto& setting : options.settings)
            plugin.setParameter (setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                 setting.fromFirstOccurrenceOf ("=", false, false).trim());

        // Four blocks of silence, 2048 samples at the default block of 512, run after the --set
        // values. Releasing afterwards leaves the plug-in idle for the steps that follow.
        plugin.processSilence (options.blockSize * 4);
        plugin.release();

        // The editor is shown after the settings, so it displays them.
        if (options.showEditorSeconds > 0)
            showEditor (plugin, options.showEditorSeconds);

        if (options.list)
            std::cout << plugin.describe() << std::flush;

        // The response is measured with the same rate, block size and offline flag that the render
        // uses.
        if (options.response)
            std::cout << "# settings: " << describeSettings (plugin) << "\n"
                      << formatResponse (measureResponse (plugin, sampleRate, options.blockSize, options.offline), sampleRate,
                                         plugin.getInstance().getName() + " (" + describeRun (plugin, options.offline) + ")")
                      << std::flush;

        // The plot takes its own measurement, at plotFrequencies for this rate rather than at the
        // printed bands.
        if (options.plot.isNotEmpty())
        {
            const auto target = fileArgument (options.plot);
            const auto description = writeResponsePlot (target,
                                                        measureResponse (plugin, sampleRate, options.blockSize, options.offline,
                                                                         plotFrequencies (sampleRate)),
                                                        plugin.getInstance().getName() + " (" + describeRun (plugin, options.offline)
                                                            + ") at " + juce::String (sampleRate, 0) + " Hz",
                                                        describeSettings (plugin));
            std::cout << "wrote " << target.getFullPathName() << ": " << description << std::endl;
        }

        // A default File means no OUT.wav was given.
        if (output != juce::File())
        {
            // The demo signal is built only when there is no input file. source refers to
            // whichever one exists, and both live until the render ends.
            std::optional<BufferSource> demo;

            if (! input.has_value())
                demo.emplace (makeDemoSignal (sampleRate));

            SampleSource& source = input.has_value() ? static_cast<SampleSource&> (*input) : *demo;
            // A float input always gives float output; --float forces float output for a 24-bit
            // input and for the demo.
            const auto asFloat = options.asFloat || (input.has_value() && input->isFloat());

            WavSink sink (output, sampleRate, asFloat, renderPieceLength (options.blockSize));
            // The plug-in is prepared again because it was released after the settings were
            // applied.
            plugin.prepare (sampleRate, options.blockSize, options.offline);

            // Counting starts after prepare, so heap calls made while preparing are not counted.
            if (options.countHeapCalls && ! plugin.startCountingHeapCalls())
                throw Failure ("--count-heap-calls needs the heap counter: run with LD_PRELOAD=libpellar-heap-counter.so");

            const auto rendered = renderThrough (plugin, source, sink, options.blockSize);
            // The plug-in is released before the sink commits its file.
            plugin.release();
            sink.commit();

            if (options.countHeapCalls)
                std::cout << "heap calls while processing: " << plugin.getHeapCallsCounted() << std::endl;

            // The length in seconds is the sample count over the rate: 384000 samples at 48000 Hz
            // reads 8.00 s.
            std::cout << "wrote " << output.getFullPathName() << ": "
                      << juce::String ((double) rendered / sampleRate, 2) << " s at " << (int) sampleRate << " Hz, "
                      << (asFloat ? "32-bit float" : "24-bit") << ", " << (input.has_value() ? "input file" : "demo signal")
                      << " through " << plugin.getInstance().getName() << " (" << describeRun (plugin, options.offline) << ")"
                      << std::endl;
        }

        // The state is saved after every other step, with the --set values applied and the plug-in
        // released.
        if (options.saveState.isNotEmpty())
        {
            const auto state = plugin.saveState();
            writeBytes (fileArgument (options.saveState), state);
            std::cout << "saved the plug-in state (" << state.getSize() << " bytes) to "
                      << fileArgument (options.saveState).getFullPathName() << std::endl;
        }

        return 0;
    }
} // namespace

} // namespace korvel::render

int main (int argc, char* argv[])
{
    // Arguments are taken as UTF-8, and the program name in argv[0] is skipped.
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Hosting plug-ins needs the message manager: VST3 and LV2 instances are created and
    // talked to on the message thread, which is this one.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // A Failure prints its one line, and any other std::exception is marked unexpected. Both fall
    // through to exit code 1, while success returns run's 0.
    try
    {
        return korvel::render::run (args);
    }
    catch (const korvel::render::Failure& failure)
    {
        std::cerr << "pellar-render: " << failure.what() << std::endl;
    }
    catch (const std::exception& error)
    {
        std::cerr << "pellar-render: unexpected error: " << error.what() << std::endl;
    }

    return 1;
}
