#include "BrowserLauncher.h"

namespace korvel
{

namespace
{
    std::atomic<ScopedBrowserReplacement*> currentReplacement { nullptr };

   #if JUCE_LINUX || JUCE_BSD
    // The framework's own launcher on these systems pastes the address into a /bin/sh
    // command line, where "$(...)", back quotes or a double quote in an address would run as
    // commands. The browser is started directly instead, with the address as one argument.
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

                if (program.existsAsFile() && program.hasReadAccess())
                {
                    juce::ChildProcess process;
                    return process.start (juce::StringArray { program.getFullPathName(), address }, 0);
                }
            }
        }

        return false;
    }
   #endif
} // namespace

bool isWebAddress (const juce::String& text)
{
    const auto schemeLength = text.startsWithIgnoreCase ("https://") ? 8
                            : text.startsWithIgnoreCase ("http://")  ? 7
                                                                     : 0;
    if (schemeLength == 0)
        return false;

    for (auto c : text)
        if (c <= ' ' || c == 0x7f)
            return false;

    const auto host = text.substring (schemeLength).upToFirstOccurrenceOf ("/", false, false)
                                                    .upToFirstOccurrenceOf ("?", false, false)
                                                    .upToFirstOccurrenceOf ("#", false, false)
                                                    .fromLastOccurrenceOf ("@", false, false)
                                                    .upToLastOccurrenceOf (":", false, false);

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
