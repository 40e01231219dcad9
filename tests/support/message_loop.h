// Running the JUCE message loop from a test: for a while, or until something holds.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace velmora_test {

inline void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// Polls (pumping the message loop) until the condition holds or the time is up.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!condition()) {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump(10);
    }
    return true;
}

// Runs the message loop until everything posted before the call has run (the queue is first in,
// first out, so a marker posted now runs after them).
inline bool runPosted(int timeoutMs = 3000)
{
    auto reached = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([reached] { *reached = true; });
    return waitFor([reached] { return *reached; }, timeoutMs);
}

} // namespace velmora_test
