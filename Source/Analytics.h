#pragma once

#include <juce_events/juce_events.h>

#include <map>
#include <string>

namespace korvel
{

/** Anonymous usage reports, sent only while the user allows them ("GatherAnalytics").

    One process-wide client holds one analytics session for as long as it lives. It listens
    to the settings store and deletes itself, ending the session, as soon as the user
    switches analytics off; switching it on again starts nothing until the next plug-in
    instance reports itself.
*/
class Analytics : public juce::DeletedAtShutdown,
                  public juce::ChangeListener
{
public:
    /** One analytics session: begun when constructed, ended when destroyed. */
    class Session
    {
    public:
        Session();
        ~Session();

        JUCE_DECLARE_NON_COPYABLE (Session)
    };

    Analytics();
    ~Analytics() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Sends an event carrying the device identifier as "id", followed by the given
        segmentation in the map's order. Does nothing while analytics is not allowed.
    */
    void logEvent (const juce::String& name, const std::map<std::string, std::string>& segmentation);
    void logEvent (const juce::String& name);

    /** The device identifier that sessions and events are attributed to. */
    std::string getInstanceID() const;

    /** SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits; the transport
        keeps it for its own use.
    */
    static std::string sha256 (const std::string& text);

    /** Where reports go, from the build setting or the PELLAR_ANALYTICS_SERVER_URL
        environment variable: scheme and host, and the port (443 unless the address names one).
    */
    struct ServerAddress
    {
        std::string host;
        int port;
    };

    static ServerAddress getServerAddress();
    static std::string getApplicationKey();

    JUCE_DECLARE_SINGLETON (Analytics, false)

private:
    std::unique_ptr<Session> session;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Analytics)
};

} // namespace korvel
