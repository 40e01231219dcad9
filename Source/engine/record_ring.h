// A fixed ring of small records from one producer thread to one consumer thread, without
// locks or allocation: the audio thread notes what happened, another thread prints it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

template <typename Record, size_t Capacity>
class RecordRing {
    static_assert((Capacity & (Capacity - 1)) == 0, "the capacity must be a power of two");

public:
    // Producer: false when the ring is full; the record is then only counted.
    bool push(const Record &record) noexcept
    {
        const size_t write = write_.load(std::memory_order_relaxed);
        if (write - read_.load(std::memory_order_acquire) >= Capacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[write & (Capacity - 1)] = record;
        write_.store(write + 1, std::memory_order_release);
        return true;
    }

    // Consumer: hands every waiting record to take, oldest first; returns how many.
    template <typename Take>
    size_t drain(Take &&take)
    {
        size_t read = read_.load(std::memory_order_relaxed);
        const size_t write = write_.load(std::memory_order_acquire);
        size_t taken = 0;
        for (; read != write; ++taken) {
            const Record record = slots_[read & (Capacity - 1)];
            read_.store(++read, std::memory_order_release);
            take(record);
        }
        return taken;
    }

    // Records refused since the last call.
    uint64_t takeDropped() noexcept { return dropped_.exchange(0, std::memory_order_relaxed); }

private:
    Record slots_[Capacity];
    std::atomic<size_t> write_{0};
    std::atomic<size_t> read_{0};
    std::atomic<uint64_t> dropped_{0};
};
