#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Work that MIDI threads hand to the message thread. A dense controller stream would otherwise
// post one message per MIDI message and grow the message queue without bound faster than the
// message thread empties it; here the jobs wait in one bounded list, run in arrival order by a
// single posted message, and jobs beyond the bound are dropped (counted).
class MessageThreadMailbox : public std::enable_shared_from_this<MessageThreadMailbox>
{
public:
    static constexpr size_t maxPending = 8192;

    // The one mailbox of the MIDI paths; held by its posted message only weakly.
    static MessageThreadMailbox& forMidi()
    {
        static const std::shared_ptr<MessageThreadMailbox> mailbox(new MessageThreadMailbox());
        return *mailbox;
    }

    void post(std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> locked(mutex);
            if (pending.size() >= maxPending)
            {
                ++dropped;
                return;
            }
            pending.push_back(std::move(job));
            if (scheduled)
                return;
            scheduled = true;
        }
        const bool posted = juce::MessageManager::callAsync([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->runPending();
        });
        if (!posted) // no message loop (yet, or any more): let a later post try again
        {
            const std::lock_guard<std::mutex> locked(mutex);
            scheduled = false;
        }
    }

    size_t droppedCount() const
    {
        const std::lock_guard<std::mutex> locked(mutex);
        return dropped;
    }

private:
    MessageThreadMailbox() = default;

    void runPending()
    {
        std::vector<std::function<void()>> jobs;
        {
            const std::lock_guard<std::mutex> locked(mutex);
            jobs.swap(pending);
            scheduled = false;
        }
        for (auto& job : jobs)
            job();
    }

    mutable std::mutex mutex;
    std::vector<std::function<void()>> pending;
    bool scheduled = false;
    size_t dropped = 0;
};
