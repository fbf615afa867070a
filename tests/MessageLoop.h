#pragma once

#include <juce_events/juce_events.h>

namespace pellar::test
{

/** Runs the message loop until the condition holds; false if it still does not after the
    time given (generous, for a loaded machine).
*/
template <typename Condition>
bool waitUntil (Condition condition, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** Runs the message loop for a while, letting asynchronous messages arrive. */
inline void dispatchMessagesFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

} // namespace pellar::test
