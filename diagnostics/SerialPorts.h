// The devices the connection list offers: the console's ports 1..8 with the
// device each would open right now (marked absent when no port stands
// behind it: no device node, or a UART the kernel keeps without one), then every serial device present, by
// its /dev/serial/by-id name (which names the adapter) where there is one.
#pragma once

#include <string>
#include <vector>

namespace diagnostics {

struct PortEntry {
    std::string label;   // what the list shows
    std::string device;  // what is opened
    bool present = true; // false: the node is missing or no port stands behind it
};

// devRoot and sysRoot stand for /dev and /sys (tests give trees of their own).
std::vector<PortEntry> ListPorts(const std::string& devRoot = "/dev", const std::string& sysRoot = "/sys");

}  // namespace diagnostics
