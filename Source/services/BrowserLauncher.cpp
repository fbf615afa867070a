#include "BrowserLauncher.h"

#if JUCE_LINUX || JUCE_BSD
    #include <cerrno>

    #include <fcntl.h>
    #include <sys/wait.h>
    #include <unistd.h>
#endif

namespace korvel
{

namespace
{
    std::atomic<ScopedBrowserReplacement*> currentReplacement { nullptr };

#if JUCE_LINUX || JUCE_BSD
    /** Runs the program with the address as its one argument, detached from this process:
        a short-lived middle process starts it and ends at once, so the browser is left to the
        system to reap and the host keeps no child behind, and waiting for the middle one
        takes no longer than a fork. A pipe that closes when the program starts running tells
        whether it could be run at all.
    */
    bool startDetached (const juce::String& program, const juce::String& address)
    {
        // Everything the new processes use is made here: a child of a process with many
        // threads may only make async-signal-safe calls.
        auto programText = program.toStdString();
        auto addressText = address.toStdString();
        char* const arguments[] = { programText.data(), addressText.data(), nullptr };

        int launchReport[2];

        if (::pipe2 (launchReport, O_CLOEXEC) != 0)
            return false;

        const auto middle = ::fork();

        if (middle == 0)
        {
            ::close (launchReport[0]);

            if (::fork() == 0)
            {
                ::execv (arguments[0], arguments);
                const int error = errno;
                [[maybe_unused]] const auto written = ::write (launchReport[1], &error, sizeof (error));
                ::_exit (127);
            }

            ::_exit (0);
        }

        ::close (launchReport[1]);

        if (middle > 0)
            while (::waitpid (middle, nullptr, 0) < 0 && errno == EINTR)
            {
            }

        // End of file without a report: the program runs. (The read ends when the last
        // copy of the pipe's other end is gone, at the latest when the browser process
        // starts its program or fails to.)
        int error = 0;
        ssize_t bytesRead = -1;

        if (middle > 0)
            do
                bytesRead = ::read (launchReport[0], &error, sizeof (error));
            while (bytesRead < 0 && errno == EINTR);

        ::close (launchReport[0]);
        return bytesRead == 0;
    }

    // The framework's own launcher on these systems pastes the address into a /bin/sh
    // command line, where "$(...)", back quotes or a double quote in an address would run as
    // commands. The browser is started directly instead, with the address as one argument;
    // when one can not be run, the next one found is tried.
    bool startBrowserProcess (const juce::String& address)
    {
        const auto searchPath = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin"), ":", "");

        for (auto* browser : { "xdg-open", "x-www-browser", "sensible-browser", "firefox", "chromium", "google-chrome" })
        {
            for (auto& folder : searchPath)
            {
                if (! juce::File::isAbsolutePath (folder))
                    continue;

                const auto program = juce::File (folder).getChildFile (browser);

                if (program.existsAsFile() && startDetached (program.getFullPathName(), address))
                    return true;
            }
        }

        return false;
    }
#endif
} // namespace

bool isWebAddress (const juce::String& text)
{
    const auto schemeLength = text.startsWithIgnoreCase ("https://")  ? 8
                              : text.startsWithIgnoreCase ("http://") ? 7
                                                                      : 0;
    if (schemeLength == 0)
        return false;

    for (auto c : text)
        if (c <= ' ' || c == 0x7f)
            return false;

    const auto host = text.substring (schemeLength).upToFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false).fromLastOccurrenceOf ("@", false, false).upToLastOccurrenceOf (":", false, false);

    return host.isNotEmpty();
}

bool launchInBrowser (const juce::URL& address)
{
    if (auto* replacement = currentReplacement.load())
        return replacement->opener (address);

    const auto text = address.toString (true);

    if (! isWebAddress (text))
        return false;

#if JUCE_LINUX || JUCE_BSD
    return startBrowserProcess (text);
#else
    return address.launchInDefaultBrowser();
#endif
}

ScopedBrowserReplacement::ScopedBrowserReplacement (Opener openerToUse)
    : opener (std::move (openerToUse)),
      previous (currentReplacement.exchange (this))
{
}

ScopedBrowserReplacement::~ScopedBrowserReplacement()
{
    currentReplacement.store (previous);
}

} // namespace korvel
