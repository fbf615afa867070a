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

    Hosts create plug-in instances, and so the client, on any thread, while the user's
    opt-out deletes it on the message thread. Creation, use through ScopedInstance and
    deletion are therefore serialised by one lock, and the client starts listening to the
    store on the message thread, as the store's change messages require; there a client
    that could not start a session deletes itself. It is deleted on the message thread only.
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

    static juce::SingletonHolder<Analytics, juce::CriticalSection, false> singletonHolder;
    friend decltype (singletonHolder);

    static Analytics* getInstance();
    static Analytics* getInstanceWithoutCreating() noexcept;
    static void deleteInstance();

    /** The client, created on first use, kept from being deleted while this object lives:
        an opt-out on the message thread waits until the caller is done with it.
    */
    class ScopedInstance
    {
    public:
        ScopedInstance();

        Analytics* get() const noexcept { return instance; }
        Analytics* operator->() const noexcept { return instance; }

    private:
        const juce::ScopedLock lifetime;
        Analytics* const instance;

        JUCE_DECLARE_NON_COPYABLE (ScopedInstance)
    };

private:
    static juce::CriticalSection& getLifetimeLock();
    void clearSingletonInstance() noexcept;

    void startListening();

    std::unique_ptr<Session> session;
    bool listening = false; // message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Analytics)
};

} // namespace korvel
