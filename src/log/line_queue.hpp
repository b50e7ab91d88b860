/*
 * Each slot carries a sequence number that says whose turn it is. Slot i starts at i; a producer
 * at position p needs p and publishes p+1. The consumer at p then passes the slot on with
 * p+capacity for the next lap. Producers claim positions by compare-and-swap on tail_, while head_
 * is plain because only one thread pops.
 */
#pragma once
// A bounded multi-producer queue of lines (Vyukov's array queue). Producers never wait: when
// every slot is taken, push fails and the caller drops the line.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace brindle::log {

class LineQueue {
public:
    // capacity must be non-zero, since every index is taken modulo it.
    explicit LineQueue(std::size_t capacity) : capacity_(capacity), slots_(new Slot[capacity]) {
        for (std::size_t i = 0; i < capacity; ++i) slots_[i].seq.store(i, std::memory_order_relaxed);
    }

    bool try_push(std::string&& line) {
        std::size_t pos = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& s = slots_[pos % capacity_];
            std::size_t seq = s.seq.load(std::memory_order_acquire);
            auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    s.line = std::move(line);
                    s.seq.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                // The slot still holds the line from the lap before: with capacity 4, a producer
                // at 4 sees seq 1 until position 0 is popped.
                return false; // full
            } else {
                pos = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    // Single consumer.
    bool try_pop(std::string& out) {
        std::size_t pos = head_;
        Slot& s = slots_[pos % capacity_];
        std::size_t seq = s.seq.load(std::memory_order_acquire);
        // Fails both when the queue is empty and when the producer that claimed this slot has not
        // yet stored its line, so lines come out in claim order.
        if (static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos + 1) < 0) return false;
        out = std::move(s.line);
        s.line = std::string();
        s.seq.store(pos + capacity_, std::memory_order_release);
        head_ = pos + 1;
        return true;
    }

private:
    struct Slot {
        std::atomic<std::size_t> seq;
        std::string line;
    };
    const std::size_t capacity_;
    std::unique_ptr<Slot[]> slots_;
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::size_t head_ = 0;
};

} // namespace brindle::log
