#include "Analytics.h"
#include "VersionNumber.h"

#include "AnalyticsSdk.h"
#include "Properties.h"

#include <juce_cryptography/juce_cryptography.h>

#if ! defined(PELLAR_ANALYTICS_SERVER_URL) || ! defined(PELLAR_ANALYTICS_APP_KEY)
    #error "The build passes the analytics server address and application key (see CMakeLists.txt)."
#endif

namespace korvel
{

JUCE_IMPLEMENT_SINGLETON (Analytics)

namespace
{
    constexpr int standardPort = 443;

    bool analyticsAllowed()
    {
        auto* properties = Properties::getInstance();
        return properties != nullptr && properties->getGatherAnalytics();
    }

    /** Sessions that the client ended still send their end from threads of their own, which
        must be over before the plug-in's code can be unloaded. Made before the client, this
        is deleted after it when the framework shuts down, and finishes them there. Closing a
        project must not freeze the host on a slow or absent network, so the end of a session
        gets a fifth of a second and is then cancelled.
    */
    class EndedSessionsOwner : public juce::DeletedAtShutdown
    {
    public:
        EndedSessionsOwner() = default;

        ~EndedSessionsOwner() override
        {
            cly::Countly::getInstance().finishEndedSessions (std::chrono::milliseconds (200));
            clearSingletonInstance();
        }

        JUCE_DECLARE_SINGLETON (EndedSessionsOwner, false)
    };

    JUCE_IMPLEMENT_SINGLETON (EndedSessionsOwner)
} // namespace

//==============================================================================
Analytics::Session::Session()
{
    const auto server = getServerAddress();
    cly::Countly::getInstance().start (getApplicationKey(), server.host, server.port, true);
}

Analytics::Session::~Session()
{
    cly::Countly::getInstance().stop();
}

//==============================================================================
Analytics::Analytics()
{
    auto* properties = Properties::getInstance();

    if (properties != nullptr && properties->getGatherAnalytics())
    {
        auto& countly = cly::Countly::getInstance();
        countly.setSha256 (&Analytics::sha256);
        countly.setDeviceID (getInstanceID(), false);
        countly.setMetrics (juce::SystemStats::getOperatingSystemName().toStdString(), "", "", "", "", versionString.toStdString());

        session = std::make_unique<Session>();
    }

    // The store's listeners may only change on the message thread, and hosts create plug-in
    // instances on any thread. Whichever client exists when this arrives is the one to
    // listen: this one may be gone by then.
    juce::MessageManager::callAsync ([]
                                     {
                                         const juce::ScopedLock sl (getLifetimeLock());

                                         if (auto* client = getInstanceWithoutCreating())
                                             client->startListening(); });
}

Analytics::~Analytics()
{
    const juce::ScopedLock sl (getLifetimeLock());

    if (listening)
        if (auto* properties = Properties::getInstanceWithoutCreating())
            properties->removeListener (this);

    session.reset();
    clearSingletonInstance();
}

void Analytics::startListening()
{
    // A client made while analytics was being switched off has nothing to do; removing it
    // lets the next instance start a session if the user allows analytics again.
    if (session == nullptr)
    {
        deleteInstance();
        return;
    }

    if (! listening)
    {
        if (auto* properties = Properties::getInstanceWithoutCreating())
        {
            properties->addListener (this);
            listening = true;
        }
    }

    // A change message sent before this client listened is lost to it: look at the setting now.
    changeListenerCallback (nullptr);
}

void Analytics::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* properties = Properties::getInstanceWithoutCreating();

    if (properties == nullptr || ! properties->getGatherAnalytics())
        deleteInstance();
}

//==============================================================================
juce::CriticalSection& Analytics::getLifetimeLock()
{
    static juce::CriticalSection lock;
    return lock;
}

Analytics* Analytics::getInstance()
{
    const juce::ScopedLock sl (getLifetimeLock());
    EndedSessionsOwner::getInstance();
    return singletonHolder.get();
}

Analytics* Analytics::getInstanceWithoutCreating() noexcept
{
    return singletonHolder.instance;
}

void Analytics::deleteInstance()
{
    const juce::ScopedLock sl (getLifetimeLock());
    singletonHolder.deleteInstance();
}

void Analytics::clearSingletonInstance() noexcept
{
    singletonHolder.clear (this);
}

Analytics::ScopedInstance::ScopedInstance()
    : lifetime (getLifetimeLock()),
      instance (getInstance())
{
}

void Analytics::logEvent (const juce::String& name, const std::map<std::string, std::string>& segmentation)
{
    if (! analyticsAllowed())
        return;

    cly::Event event (name.toStdString(), 1);
    event.addSegmentation ("id", getInstanceID());

    for (const auto& [key, value] : segmentation)
        event.addSegmentation (key, value);

    cly::Countly::getInstance().addEvent (event);
}

void Analytics::logEvent (const juce::String& name)
{
    logEvent (name, {});
}

std::string Analytics::getInstanceID() const
{
    return juce::SystemStats::getUniqueDeviceID().toStdString();
}

std::string Analytics::sha256 (const std::string& text)
{
    return juce::SHA256 (text.data(), text.size()).toHexString().toStdString();
}

Analytics::ServerAddress Analytics::getServerAddress()
{
    const auto address = juce::SystemStats::getEnvironmentVariable ("PELLAR_ANALYTICS_SERVER_URL", PELLAR_ANALYTICS_SERVER_URL)
                             .trim()
                             .trimCharactersAtEnd ("/");

    // Split "scheme://host:port" into "scheme://host" and the port; a bracketed IPv6
    // host keeps its own colons.
    const auto schemeEnd = address.indexOf ("://");
    const auto hostStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    const auto portColon = address.lastIndexOfChar (':');

    if (portColon > hostStart && portColon > address.lastIndexOfChar (']'))
    {
        const auto portText = address.substring (portColon + 1);

        if (portText.isNotEmpty() && portText.containsOnly ("0123456789"))
            return { address.substring (0, portColon).toStdString(), portText.getIntValue() };
    }

    return { address.toStdString(), standardPort };
}

std::string Analytics::getApplicationKey()
{
    return PELLAR_ANALYTICS_APP_KEY;
}

} // namespace korvel
