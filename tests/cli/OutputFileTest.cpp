// Output files with planted links, devices and FIFOs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "OutputFile.h"
#include "TempFiles.h"

namespace {

// One row of the table at the bottom: `make` puts something other than a regular file at `target`,
// and `name` becomes the test's suffix. `make` is a plain function pointer, so the lambdas given
// to it cannot capture; all they need comes in as arguments.
struct Plant {
    const char* name;
    void (*make)(const std::string& target, const std::string& victim);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Plant.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const Plant& p, std::ostream* os) { *os << p.name; }

class Planted : public ::testing::TestWithParam<Plant> {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        // The temporary stream closes at the end of this statement, so "keep" is on disk before
        // `make` plants a link to it.
        std::ofstream(victim) << "keep";
        GetParam().make(target, victim);
    }
    // Two ways to do harm, two checks: the victim's text shows a write through the link, and the
    // type shows a target replaced by a new file. It must be lstat: stat would follow LinkToFile
    // to the victim and report a regular file.
    void ExpectUntouched() {
        EXPECT_EQ(ReadWholeFile(victim), "keep");
        struct stat st {};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
    // Declared before the two paths because their initialisers use it.
    TempDir dir{"cli_test"};
    std::string victim = dir / "victim";
    std::string target = dir / "out.csv";
};

TEST_P(Planted, StreamedFileIsRefused) {
    std::string why;
    // The Fifo row has no reader, so an ordinary blocking open for writing would hang here rather
    // than fail.
    EXPECT_EQ(cli::OpenStreamedFile(target, &why), nullptr);
    EXPECT_EQ(why, target + " exists and is not a regular file");
    ExpectUntouched();
}

TEST_P(Planted, WholeFileIsRefusedAndNeverWrittenThrough) {
    const cli::WholeFile file(target);
    EXPECT_EQ(file.Check(), target + " exists and is not a regular file");
    // Write is called despite the objection from Check, so it has to refuse by itself; the result
    // is an errno value.
    EXPECT_EQ(file.Write("new"), EEXIST);
    ExpectUntouched();
    // The two are the victim and the plant. For DanglingLink, a file created through the link
    // would be a third.
    EXPECT_EQ(dir.Entries(), 2u);  // no temporary file left behind
}

TEST_P(Planted, KeptFileIsRefusedReplaceOrNot) {
    // Leave to replace covers regular files only, so both values get the same refusal.
    for (const bool replace : {false, true}) {
        EXPECT_EQ(cli::CheckKeptFile(target, replace), target + " exists and is not a regular file");
        std::string why;
        EXPECT_EQ(cli::OpenKeptFile(target, replace, &why), nullptr);
        EXPECT_EQ(why, target + " exists and is not a regular file");
        ExpectUntouched();
    }
}

// The results of `make` are dropped; a plant that was not made shows up when lstat fails in
// ExpectUntouched. The `!` is there because GCC still warns about an unused result under a bare
// cast to void.
INSTANTIATE_TEST_SUITE_P(
    Table, Planted,
    ::testing::Values(
        Plant{"LinkToFile", [](const std::string& t, const std::string& v) { (void)!::symlink(v.c_str(), t.c_str()); }},
        Plant{"DanglingLink",
              [](const std::string& t, const std::string& v) { (void)!::symlink((v + ".none").c_str(), t.c_str()); }},
        Plant{"LinkToDevice", [](const std::string& t, const std::string&) { (void)!::symlink("/dev/null", t.c_str()); }},
        Plant{"Fifo", [](const std::string& t, const std::string&) { (void)!::mkfifo(t.c_str(), 0600); }},
        Plant{"Folder", [](const std::string& t, const std::string&) { (void)!::mkdir(t.c_str(), 0700); }}),
    [](const ::testing::TestParamInfo<Plant>& i) { return std::string(i.param.name); });

TEST(StreamedFile, CreatesOrEmptiesARegularFile) {
    TempDir dir{"cli_test"};
    const std::string path = dir / "samples.csv";
    // 28 characters against the 4 written below: without truncation the tail of the old text would
    // remain.
    std::ofstream(path) << "old contents that are longer";
    std::string why;
    std::FILE* f = cli::OpenStreamedFile(path, &why);
    ASSERT_NE(f, nullptr) << why;
    std::fputs("a,b\n", f);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(ReadWholeFile(path), "a,b\n");
    ::unlink(path.c_str());
    // The file was just unlinked, so this call takes the creating path; closed with nothing
    // written, it leaves an empty file.
    f = cli::OpenStreamedFile(path, &why);
    ASSERT_NE(f, nullptr) << why;
    std::fclose(f);
    EXPECT_EQ(ReadWholeFile(path), "");
}

TEST(KeptFile, NewOrReplacedOnlyWhenAsked) {
    TempDir dir{"cli_test"};
    const std::string path = dir / "line.cap";
    EXPECT_EQ(cli::CheckKeptFile(path, false), "");
    std::string why;
    std::FILE* f = cli::OpenKeptFile(path, false, &why);
    ASSERT_NE(f, nullptr) << why;
    std::fputs("first\n", f);
    ASSERT_EQ(std::fclose(f), 0);
    // There now: refused, never emptied.
    EXPECT_EQ(cli::CheckKeptFile(path, false), path + " exists");
    EXPECT_EQ(cli::OpenKeptFile(path, false, &why), nullptr);
    EXPECT_EQ(why, path + " exists");
    EXPECT_EQ(ReadWholeFile(path), "first\n");
    // Asked for: replaced.
    EXPECT_EQ(cli::CheckKeptFile(path, true), "");
    f = cli::OpenKeptFile(path, true, &why);
    ASSERT_NE(f, nullptr) << why;
    std::fputs("second\n", f);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(ReadWholeFile(path), "second\n");
    // The parent folder is missing, so this fails in the open itself and not by the rule about
    // existing files.
    EXPECT_EQ(cli::OpenKeptFile(dir / "no/such/folder", false, &why), nullptr);
    EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
}

TEST(WholeFile, ReplacesTheTargetAndIgnoresPlantedTemporaryNames) {
    TempDir dir{"cli_test"};
    const std::string victim = dir / "victim";
    std::ofstream(victim) << "keep";
    // Names that a predictable temporary file might use, the second being an unfilled mkstemp
    // template. Opening one of them for writing would follow the link and overwrite the victim.
    for (const char* planted : {"summary.json.tmp", "summary.json.XXXXXX", "summary.json~"})
        ASSERT_EQ(::symlink(victim.c_str(), (dir / planted).c_str()), 0);
    const cli::WholeFile file(dir / "summary.json");
    EXPECT_EQ(file.Check(), "");
    ASSERT_EQ(file.Write("{}\n"), 0);
    // The first Write creates the file, the second has to replace one that is already there.
    ASSERT_EQ(file.Write("{\"a\": 1}\n"), 0);
    EXPECT_EQ(ReadWholeFile(dir / "summary.json"), "{\"a\": 1}\n");
    EXPECT_EQ(ReadWholeFile(victim), "keep");
    // The victim, three links and summary.json: the links are still there and no temporary is
    // left.
    EXPECT_EQ(dir.Entries(), 5u);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "summary.json").c_str(), &st), 0);
    // mkstemp creates files as 0600, so a writer that renames such a file into place must also
    // widen its mode.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}


}  // namespace
