// Hands a whole set of values from one writer thread to the audio thread without a lock.
// The writer fills its back copy and swaps it into the middle; the reader, at a block
// boundary, swaps the middle with its front copy when something new is there. Each side
// only ever touches its own copy, so no block sees a half-written set.
#pragma once

#include <atomic>

template <typename T>
class TripleBuffer {
public:
    // Setup only, while no other thread uses the buffer: every copy holds value.
    void reset(const T &value)
    {
        for (T &slot : slots_) slot = value;
        front_ = 0;
        middle_.store(1, std::memory_order_relaxed);
        back_ = 2;
    }

    // Writer thread (one at a time): fill back(), then publish() it.
    T &back() { return slots_[back_]; }
    void publish() { back_ = (int)(middle_.exchange((unsigned)back_ | FRESH, std::memory_order_acq_rel) & INDEX_MASK); }

    // Reader thread: has anything been published since the last acquire?
    bool hasNews() const { return (middle_.load(std::memory_order_acquire) & FRESH) != 0; }
    // Reader thread: takes the newest published set, if any, and returns the one in use.
    const T &acquire()
    {
        if (hasNews()) front_ = (int)(middle_.exchange((unsigned)front_, std::memory_order_acq_rel) & INDEX_MASK);
        return slots_[front_];
    }
    // Reader thread: the set in use.
    const T &front() const { return slots_[front_]; }

private:
    enum : unsigned { INDEX_MASK = 3, FRESH = 4 };
    T slots_[3];
    int front_ = 0;                    // reader's copy
    std::atomic<unsigned> middle_{1};  // the copy in transit, FRESH when not yet taken
    int back_ = 2;                     // writer's copy
};
