// The words for a device that refuses to open: the group's adduser only when
// that group may read and write the device, else who may and how to get
// there. Temporary files stand for the devices (their stat with the mode and
// owners of each case), so no real device and no privilege is needed.
#include "LineSetup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "TempFiles.h"

namespace {

struct Case {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    const char* owner;
    const char* group;
    std::vector<const char*> says;
    std::vector<const char*> never;
};

TEST(PermissionHint, TheGroupOnlyWhenItMayReadAndWrite) {
    TempDir dir("hint");
    const std::string device = dir / "ttyUSB0";
    std::ofstream(device) << "";
    const Case cases[] = {
        // The Debian way: the group may, so joining it is the answer.
        {0660, 0, 20, "root", "dialout", {"members of the dialout group may open it: sudo adduser $USER dialout"}, {"ls -l"}},
        {0664, 0, 20, "root", "dialout", {"sudo adduser $USER dialout, then log in again"}, {"ls -l"}},
        {0670, 0, 20, "root", "dialout", {"members of the dialout group"}, {}},
        // Only root: no group to join; the mode, the owners and a udev rule.
        {0600, 0, 0, "root", "root",
         {"ls -l DEV: -rw------- root root, only root may read and write it", "udev rule", "GROUP=\"dialout\"",
          "MODE=\"0660\"", "sudo adduser $USER dialout"},
         {"adduser $USER root", "members of"}},
        // The tty group may write (wall, write) but not read: no hint to join it.
        {0620, 0, 5, "root", "tty", {"-rw--w---- root tty, only root may read and write it", "udev rule"},
         {"adduser $USER tty", "members of"}},
        {0640, 0, 20, "root", "dialout", {"-rw-r----- root dialout, only root may", "udev rule"}, {"members of"}},
        // The root group may: still not a group to put a user in.
        {0660, 0, 0, "root", "root", {"-rw-rw---- root root, only root and the root group may read and write it"},
         {"adduser $USER root"}},
        // Another user's device.
        {0600, 1000, 1000, "ann", "ann", {"-rw------- ann ann, only its owner ann (and root) may read and write it"},
         {"adduser $USER ann"}},
        // Open to everybody, yet refused: something else is in the way.
        {0666, 0, 0, "root", "root", {"-rw-rw-rw- root root, open to everybody", "getfacl DEV"}, {"adduser"}},
        // A group with no name here: its number, and no adduser of a number.
        {0660, 0, 4321, "root", "", {"-rw-rw---- root 4321, only root and the 4321 group"}, {"adduser $USER 4321"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
        struct stat st {};
        ASSERT_EQ(::stat(device.c_str(), &st), 0);
        st.st_uid = c.uid;
        st.st_gid = c.gid;
        const std::string hint = serial::PermissionHint(device, st, c.owner, c.group);
        SCOPED_TRACE(hint);
        auto expand = [&](std::string s) {
            for (std::size_t at; (at = s.find("DEV")) != std::string::npos;) s.replace(at, 3, device);
            return s;
        };
        for (const char* s : c.says) EXPECT_NE(hint.find(expand(s)), std::string::npos) << s;
        for (const char* s : c.never) EXPECT_EQ(hint.find(s), std::string::npos) << s;
        EXPECT_EQ(hint.find('\n'), std::string::npos);
    }
}

TEST(PermissionHint, TheOpenErrorLooksAtTheDevice) {
    TempDir dir("hint");
    const std::string device = dir / "ttyS9";
    std::ofstream(device) << "";
    ASSERT_EQ(::chmod(device.c_str(), 0600), 0);
    const std::string text = serial::OpenErrorText(device, EACCES);
    EXPECT_EQ(text.rfind("cannot open " + device + ": Permission denied (ls -l " + device + ": -rw------- ", 0), 0u)
        << text;
    EXPECT_EQ(text.back(), ')');
    // Nothing to look at: the convention, and where to look.
    const std::string missing = serial::OpenErrorText(dir / "gone", EPERM);
    EXPECT_NE(missing.find("ls -l " + dir / "gone"), std::string::npos) << missing;
    EXPECT_NE(missing.find("sudo adduser $USER dialout"), std::string::npos) << missing;
    // Other errors are only the error.
    EXPECT_EQ(serial::OpenErrorText(device, ENOENT), "cannot open " + device + ": No such file or directory");
}

}  // namespace
