// A pseudo-terminal pair for tests that cross the serial line: the test
// drives `master`; the code under test opens `slavePath`.
#pragma once

#include "SerialLine.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct PtyPair {
    int master = -1;
    int slave = -1;  // kept open so the master never sees a hang-up between opens
    std::string slavePath;

    // Raw, master non-blocking, both closed on exec (children the test starts
    // must not hold the line open). The slave starts at a rate no test
    // programs (1200 baud), so a test sees whether the code under test set
    // its own.
    PtyPair() {
        serial::Fd m;
        serial::Fd s;
        if (const int err = serial::OpenPtyPair({1200, serial::Parity::None, 1}, &m, &s, &slavePath))
            throw std::runtime_error("no pseudo-terminal pair: " + serial::ErrorText(err));
        master = m.release();
        slave = s.release();
    }
    ~PtyPair() { CloseMaster(); if (slave >= 0) ::close(slave); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    void CloseMaster() { if (master >= 0) ::close(master); master = -1; }
    void CloseSlave() { if (slave >= 0) ::close(slave); slave = -1; }

    void Write(const std::vector<std::uint8_t>& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else { pollfd p{master, POLLOUT, 0}; ::poll(&p, 1, 50); }
        }
    }

    // Reads what arrives until `want` bytes are in or timeoutMs passes.
    std::vector<std::uint8_t> Read(std::size_t want, int timeoutMs) const {
        std::vector<std::uint8_t> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::read(master, buf, std::min(sizeof buf, want - out.size()));
            if (n > 0) out.insert(out.end(), buf, buf + n);
            else if (n < 0 && errno != EAGAIN) break;
        }
        return out;
    }
};
