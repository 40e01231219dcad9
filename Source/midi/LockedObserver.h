// An observer that one thread replaces while others call it: both happen under one lock, so
// a caller never sees half of a replacement and, once a new one is set, the old one has
// finished running. Observers only post their work on, so the lock is held briefly.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>

template <typename... Args>
class LockedObserver
{
public:
    using Function = std::function<void(Args...)>;

    LockedObserver() = default;
    LockedObserver(const LockedObserver&) = delete;
    LockedObserver& operator=(const LockedObserver&) = delete;

    LockedObserver& operator=(Function newFunction)
    {
        const juce::ScopedLock lock(mutex);
        function = std::move(newFunction);
        return *this;
    }

    // Calls the observer, if one is set; true when one was.
    bool operator()(Args... args) const
    {
        const juce::ScopedLock lock(mutex);
        if (!function)
            return false;
        function(args...);
        return true;
    }

    bool isSet() const
    {
        const juce::ScopedLock lock(mutex);
        return static_cast<bool>(function);
    }

private:
    juce::CriticalSection mutex;
    Function function;
};
