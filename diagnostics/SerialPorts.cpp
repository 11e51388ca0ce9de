#include "SerialPorts.h"

#include <QCoreApplication>
#include <QString>

#include <dirent.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "SerialLine.h"

namespace diagnostics {

namespace {

// The list's words in the window's language (English without a translation).
QString Tr(const char* text) { return QCoreApplication::translate("diagnostics::SerialPorts", text); }

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') out.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string Resolved(const std::string& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

// An on-board UART that is really there: the kernel keeps ttyS0..31 nodes
// whether or not a port stands behind them; those without one read type 0.
bool UartPresent(const std::string& sysRoot, const std::string& name) {
    std::ifstream in(sysRoot + "/class/tty/" + name + "/type");
    int type = 0;
    return in >> type && type != 0;
}

}  // namespace

std::vector<PortEntry> ListPorts(const std::string& devRoot, const std::string& sysRoot) {
    std::vector<PortEntry> out;
    for (int n = 1; n <= 8; ++n) {
        std::string device = serial::DefaultDeviceName(n);
        if (devRoot != "/dev") device = devRoot + device.substr(4);
        struct stat st {};
        const std::string name = device.substr(device.rfind('/') + 1);
        const bool present = ::stat(device.c_str(), &st) == 0 &&
                             (name.rfind("ttyS", 0) != 0 || UartPresent(sysRoot, name));
        const QString label = present ? Tr("Port %1 (%2)") : Tr("Port %1 (%2, absent)");
        out.push_back({label.arg(n).arg(QString::fromStdString(device)).toStdString(), device, present});
    }

    // The adapters' own names, keyed by the device they lead to.
    std::map<std::string, std::string> byId;
    const std::string idDir = devRoot + "/serial/by-id";
    for (const std::string& name : Names(idDir)) byId[Resolved(idDir + "/" + name)] = idDir + "/" + name;

    std::set<std::string> listed;
    for (const std::string& name : Names(devRoot)) {
        const bool usb = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
        const bool uart = name.rfind("ttyS", 0) == 0 && UartPresent(sysRoot, name);
        if (!usb && !uart) continue;
        const std::string device = devRoot + "/" + name;
        const auto id = byId.find(Resolved(device));
        if (id != byId.end()) {
            out.push_back({id->second + " (" + device + ")", id->second, true});
            listed.insert(id->second);
        } else {
            out.push_back({device, device, true});
        }
    }
    // Names by id whose device is not under a name above (other drivers).
    for (const auto& [target, link] : byId)
        if (!listed.count(link)) out.push_back({link + " (" + target + ")", link, true});
    return out;
}

}  // namespace diagnostics
