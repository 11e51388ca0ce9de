// A fixed-capacity FIFO of bytes. Not synchronised: the owner guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace valve_serial_detail {

class ByteRing {
public:
    explicit ByteRing(std::size_t capacity) : buf_(capacity) {}

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return buf_.size(); }
    std::size_t room() const { return buf_.size() - size_; }
    bool empty() const { return size_ == 0; }

    // Appends as many of the n bytes as fit; returns how many were taken.
    std::size_t push(const std::uint8_t* src, std::size_t n) {
        n = std::min(n, room());
        std::size_t tail = (head_ + size_) % buf_.size();
        std::size_t done = 0;
        while (done < n) {
            const std::size_t part = std::min(n - done, buf_.size() - tail);
            std::memcpy(buf_.data() + tail, src + done, part);
            done += part;
            tail = (tail + part) % buf_.size();
        }
        size_ += n;
        return n;
    }

    // Copies up to n of the oldest bytes without removing them.
    std::size_t peek(std::uint8_t* dst, std::size_t n) const {
        n = std::min(n, size_);
        std::size_t pos = head_;
        std::size_t done = 0;
        while (done < n) {
            const std::size_t part = std::min(n - done, buf_.size() - pos);
            std::memcpy(dst + done, buf_.data() + pos, part);
            done += part;
            pos = (pos + part) % buf_.size();
        }
        return n;
    }

    // Removes up to n of the oldest bytes.
    std::size_t drop(std::size_t n) {
        n = std::min(n, size_);
        head_ = (head_ + n) % buf_.size();
        size_ -= n;
        if (size_ == 0)
            head_ = 0;
        return n;
    }

    std::size_t pop(std::uint8_t* dst, std::size_t n) { return drop(peek(dst, n)); }

    void clear() { head_ = 0; size_ = 0; }

private:
    std::vector<std::uint8_t> buf_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace valve_serial_detail
