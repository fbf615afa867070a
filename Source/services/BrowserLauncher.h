#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace korvel
{

/** True for an absolute http or https address with a host and no white space or control
    characters: the only kind of address the plug-in ever hands to a browser.
*/
bool isWebAddress (const juce::String& text);

/** Opens a web page in the user's default browser and returns whether a browser could be
    started. Every page the plug-in shows (licence, privacy policy, download page) goes
    through here. Addresses that are not web addresses are refused. It waits only for the
    browser's start, never for its end, and leaves no child process in the host.

    Call on the message thread.
*/
bool launchInBrowser (const juce::URL& address);

/** While an object of this class lives, launchInBrowser hands its addresses to the given
    function instead of starting a browser, so that tests can see what would be opened.
*/
class ScopedBrowserReplacement
{
public:
    using Opener = std::function<bool (const juce::URL&)>;

    explicit ScopedBrowserReplacement (Opener openerToUse);
    ~ScopedBrowserReplacement();

private:
    Opener opener;
    ScopedBrowserReplacement* previous = nullptr;

    friend bool launchInBrowser (const juce::URL&);

    JUCE_DECLARE_NON_COPYABLE (ScopedBrowserReplacement)
};

} // namespace korvel
