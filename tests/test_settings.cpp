// The settings file: reading, writing, defaults, and the start-up allocations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "classes.h"
#include "platform/console.h"
#include "support/pty_session.h"
#include "support/tempdir.h"
#include "version.h"

namespace {

// Runs each test inside its own temporary working directory.
class SettingsTest : public zt::TempDirTest {
protected:
    // getcwd with a null buffer returns memory that must be freed, which TearDown does. Moving
    // into the temporary directory makes relative names such as zlatok.ini and the key files land
    // there.
    void SetUp() override {
        old_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override {
        // The saved directory is restored only if getcwd succeeded; free of a null pointer does
        // nothing.
        if (old_) (void)chdir(old_);
        free(old_);
    }
    // Starts the program's objects and loads the settings of this directory.
    std::unique_ptr<primary> start() {
        // objekty must run before load_settings, because loading fills nastaveni, one of the
        // objects it creates.
        auto app = std::make_unique<primary>();
        app->objekty();
        app->load_settings();
        return app;
    }
    char* old_ = nullptr;
};

// The key line names _sifra.dat only when that file exists; otherwise the written default holds
// the marker neexistuje!. Defaults are written with CR LF line ends and the current program
// version.
TEST_F(SettingsTest, MissingFileGivesDefaultsAndWritesThem) {
    struct Row { bool key_present; std::string key_line; };
    for (const Row& r : {Row{true, "sifra=_sifra.dat"}, Row{false, "sifra=neexistuje!"}}) {
        SCOPED_TRACE(r.key_line);
        // The rows share one directory, so the settings file and the key file from the previous
        // row are removed first.
        unlink("zlatok.ini");
        unlink("_sifra.dat");
        if (r.key_present) dir.write("_sifra.dat", std::string(16, '\x05'));
        auto app = start();
        EXPECT_EQ(app->nastaveni->vrat_barvu(), 1);
        EXPECT_EQ(app->nastaveni->vrat_velikost(), 4096);
        EXPECT_STREQ(app->nastaveni->vrat_mazani(), "vypnuto");
        EXPECT_EQ(dir.read("zlatok.ini"),
                  "skin=1\r\nvelikost=4096\r\n" + r.key_line + "\r\nmazani=vypnuto\r\nverze=" + std::string(program_version) + "\r\n");
    }
}

// One row of the reader table: the settings file's text and the length, key name and deletion text
// expected after loading it.
struct Case {
    const char* name;
    std::string file;
    int length;
    std::string key;
    const char* deletion;
};

TEST_F(SettingsTest, ReaderTable) {
    dir.write("k.sif", "key");
    dir.write("a b=c.sif", "key");
    // 95 letters plus ".sif" make a 99-character name, which is accepted; 96 letters make 100,
    // which is rejected and leaves the marker.
    const std::string name99(95, 'n');
    dir.write(name99 + ".sif", "key");
    const std::string name100(96, 'n');
    dir.write(name100 + ".sif", "key");
    const Case cases[] = {
        {"plain", "skin=1\nvelikost=1000\nsifra=k.sif\nmazani=zapnuto\nverze=" + std::string(program_version) + "\n", 1000, "k.sif", "zapnuto"},
        {"crlf", "skin=1\r\nvelikost=1000\r\nsifra=k.sif\r\nmazani=zapnuto\r\nverze=" + std::string(program_version) + "\r\n", 1000, "k.sif", "zapnuto"},
        {"order", "mazani=zapnuto\nsifra=k.sif\nvelikost=2048\nskin=2\n", 2048, "k.sif", "zapnuto"},
        {"length with letters", "velikost=2048abc\nskin=1\nsifra=k.sif\nmazani=vypnuto\n", 2048, "k.sif", "vypnuto"},
        {"length 4096", "velikost=4096\nskin=1\nsifra=k.sif\nmazani=vypnuto\n", 4096, "k.sif", "vypnuto"},
        {"length 4097", "velikost=4097\nskin=1\nsifra=k.sif\nmazani=vypnuto\n", 4096, "k.sif", "vypnuto"},
        {"length 0", "velikost=0\nskin=1\nsifra=k.sif\nmazani=vypnuto\n", 4096, "k.sif", "vypnuto"},
        {"length negative", "velikost=-5\nskin=1\nsifra=k.sif\nmazani=vypnuto\n", 4096, "k.sif", "vypnuto"},
        {"length no digits", "velikost=abc\nskin=1\nsifra=k.sif\nmazani=vypnuto\n", 4096, "k.sif", "vypnuto"},
        {"length 1", "velikost=1\nskin=1\nsifra=k.sif\nmazani=vypnuto\n", 1, "k.sif", "vypnuto"},
        {"capital deletion", "skin=1\nvelikost=1024\nsifra=k.sif\nmazani=Zapnuto\n", 1024, "k.sif", "vypnuto"},
        {"name with blank and =", "skin=1\nvelikost=1024\nsifra=a b=c.sif\nmazani=zapnuto\n", 1024, "a b=c.sif", "zapnuto"},
        {"name of 99", "skin=1\nvelikost=1024\nsifra=" + name99 + ".sif\nmazani=zapnuto\n", 1024, name99 + ".sif", "zapnuto"},
        {"name of 100", "skin=1\nvelikost=1024\nsifra=" + name100 + ".sif\nmazani=zapnuto\n", 1024, "neexistuje!", "zapnuto"},
        {"missing key file", "skin=1\nvelikost=1024\nsifra=gone.sif\nmazani=zapnuto\n", 1024, "neexistuje!", "zapnuto"},
        {"marker", "skin=1\nvelikost=1024\nsifra=neexistuje!\nmazani=zapnuto\n", 1024, "neexistuje!", "zapnuto"},
        // An unknown key uses up an entry and its value spoils the next key.
        {"unknown first", "barva=3\nskin=1\nvelikost=1024\nsifra=k.sif\nmazani=zapnuto\n", 4096, "neexistuje!", "vypnuto"},
        {"unknown third", "velikost=1024\nmazani=zapnuto\nx=1\nsifra=k.sif\n", 1024, "neexistuje!", "zapnuto"},
        // The file ends early: what was read applies, the rest stays at its start value.
        {"short", "velikost=1024\n", 1024, "neexistuje!", "vypnuto"},
        {"empty", "", 4096, "neexistuje!", "vypnuto"},
        {"no final line feed", "velikost=1024\nmazani=zapnuto\nskin=1\nsifra=k.sif", 1024, "k.sif", "zapnuto"},
        {"overlong key", std::string(150, 'q') + "=1\nvelikost=1024\nsifra=k.sif\nmazani=zapnuto\nskin=1\n", 4096, "neexistuje!", "vypnuto"},
        {"other version", "skin=1\nvelikost=1024\nsifra=k.sif\nmazani=zapnuto\nverze=9.9\n", 1024, "k.sif", "zapnuto"},
    };
    // Each case overwrites zlatok.ini and loads it into a fresh set of objects, so no case sees
    // state left by another. In the table, a length with trailing letters keeps its leading digits
    // (2048abc gives 2048), while 0, negative values, values above 4096 and text with no digits
    // give 4096. The deletion setting is zapnuto only in exactly that lower-case spelling. A key
    // name runs from the first = to the end of the line, blanks and further = included, and a name
    // whose file is missing becomes the marker.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("zlatok.ini", c.file);
        auto app = start();
        EXPECT_EQ(app->nastaveni->vrat_velikost(), c.length);
        EXPECT_EQ(std::string(app->nastaveni->vrat_vyber()), c.key);
        EXPECT_STREQ(app->nastaveni->vrat_mazani(), c.deletion);
    }
}

TEST_F(SettingsTest, SkinsApplyOnlyWhereColoursShow) {
    // Tests run without a terminal on standard output, so no skin from the file
    // is applied and the skin number stays at its start value.
    dir.write("k.sif", "key");
    // Neither a skin number out of range nor one without digits changes the result.
    for (const char* skin : {"3", "9", "0", "abc"}) {
        SCOPED_TRACE(skin);
        dir.write("zlatok.ini", std::string("skin=") + skin + "\nvelikost=1024\nsifra=k.sif\nmazani=zapnuto\n");
        auto app = start();
        EXPECT_EQ(app->nastaveni->vrat_barvu(), 1);
    }
}

TEST_F(SettingsTest, WriterPutsTheVersionBackAndRewritesOnlyWhenNeeded) {
    dir.write("k.sif", "key");
    dir.write("zlatok.ini", "skin=1\nvelikost=1024\nsifra=k.sif\nmazani=zapnuto\nverze=0.1\n");
    auto app = start();
    // A valid file with an existing key is not rewritten at start.
    EXPECT_EQ(dir.read("zlatok.ini"), "skin=1\nvelikost=1024\nsifra=k.sif\nmazani=zapnuto\nverze=0.1\n");
    // An explicit write rewrites every line with CR LF and replaces verze=0.1 with the current
    // version.
    app->nastaveni->write_real_settings();
    EXPECT_EQ(dir.read("zlatok.ini"), "skin=1\r\nvelikost=1024\r\nsifra=k.sif\r\nmazani=zapnuto\r\nverze=" + std::string(program_version) + "\r\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"k.sif", "zlatok.ini"}));  // no temporary file left
}

TEST_F(SettingsTest, WriterLeavesAReadOnlyFolderAlone) {
    // No key file, so loading wants to write the marker back; the folder takes no new file.
    dir.write("zlatok.ini", "skin=1\nvelikost=1024\nsifra=k.sif\nmazani=zapnuto\n");
    // A folder with mode 0555 lets files be read but not created, so a write that goes through a
    // new file in the folder fails.
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    // The user change happens in a forked child, so the test process keeps its own user and can
    // restore the folder's mode afterwards.
    pid_t pid = fork();
    if (pid == 0) {
        // Root writes anywhere, so the loader runs as an ordinary user.
        if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
        primary app;
        app.objekty();
        app.load_settings();
        // Exit code 0 means the marker was still set in memory even though it could not be
        // written; 3 means it was not, and 2 means the user change failed.
        _exit(std::string(app.nastaveni->vrat_vyber()) == "neexistuje!" ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Write permission is given back before the checks, so the file can be read and listed.
    chmod(dir.path().c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The failed write leaves the original text untouched and no other file behind.
    EXPECT_EQ(dir.read("zlatok.ini"), "skin=1\nvelikost=1024\nsifra=k.sif\nmazani=zapnuto\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"zlatok.ini"}));
}

// objekty creates five components, each starting with empty key texts; the generator's range
// starts at 1 to 252.
TEST(Objects, FreshComponentsHoldEmptyTexts) {
    primary app;
    app.objekty();
    for (settings* s : {static_cast<settings*>(app.zasifrovac.get()), static_cast<settings*>(app.rozsifrovac.get()),
                        static_cast<settings*>(app.generovani.get()), app.nastaveni.get(),
                        static_cast<settings*>(app.internet.get())}) {
        EXPECT_STREQ(s->get_aktual_sifra(), "");
        EXPECT_STREQ(s->vrat_vyber(), "");
        EXPECT_STREQ(s->vrat_set_vyber(), "");
    }
    EXPECT_EQ(app.generovani->low, 1);
    EXPECT_EQ(app.generovani->high, 252);
    app.nastaveni->pln_mazani(zap);
    EXPECT_STREQ(app.nastaveni->vrat_mazani(), "zapnuto");
    app.nastaveni->pln_mazani(vyp);
    EXPECT_STREQ(app.nastaveni->vrat_mazani(), "vypnuto");
    // 99 characters fit whole; the two extra characters on the next call are dropped.
    const std::string n99(99, 'x');
    app.nastaveni->pln_vyber(n99);
    EXPECT_EQ(std::string(app.nastaveni->vrat_vyber()), n99);
    app.nastaveni->pln_vyber(n99 + "yz");  // cut to the buffer
    EXPECT_EQ(std::string(app.nastaveni->vrat_vyber()), n99);
}

// napln copies the key name from nastaveni at the moment it is called, so a later pln_vyber is not
// seen until the next napln, and an empty name arrives as the marker.
TEST_F(SettingsTest, KeyNameReachesTheCodersOnlyOnTheNextPass) {
    dir.write("k.sif", "key");
    dir.write("zlatok.ini", "skin=1\nvelikost=1024\nsifra=k.sif\nmazani=zapnuto\n");
    auto app = start();
    app->zasifrovac->napln(*app->nastaveni);
    EXPECT_STREQ(app->zasifrovac->get_aktual_sifra(), "k.sif");
    app->nastaveni->pln_vyber("other.sif");
    EXPECT_STREQ(app->zasifrovac->get_aktual_sifra(), "k.sif");
    app->zasifrovac->napln(*app->nastaveni);
    EXPECT_STREQ(app->zasifrovac->get_aktual_sifra(), "other.sif");
    app->nastaveni->pln_vyber("");
    app->zasifrovac->napln(*app->nastaveni);
    EXPECT_STREQ(app->zasifrovac->get_aktual_sifra(), "neexistuje!");
}

using AllocationDeathTest = SettingsTest;

TEST_F(AllocationDeathTest, EveryStartUpAllocationFailureEndsCleanly) {
    // Count the allocations of a normal start first.
    allocation_fault_at = 1 << 30;
    { primary app; app.objekty(); }
    // allocation_fault_at goes down by one for each allocation, so a start that makes 25
    // allocations leaves 2^30 - 25, and count comes out as 25.
    const int count = (1 << 30) - allocation_fault_at;
    allocation_fault_at = -1;
    ASSERT_GT(count, 20);
    // Each run makes a different start-up allocation fail, in a child process run by EXPECT_EXIT.
    // The program must exit with status 0 and print the allocation message on standard error.
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EXIT(
            {
                allocation_fault_at = k;
                primary app;
                app.objekty();
                app.load_settings();
            },
            ::testing::ExitedWithCode(0), "Error!: Selhala alokace pam\xC4\x9Bti!");
        // Whichever allocation fails, the program ends before any settings file is created.
        EXPECT_FALSE(dir.exists("zlatok.ini"));
    }
}

// Run only inside the pseudo-terminal of the test below: a start-up whose
// first allocation fails, on a terminal, as the program starts.
TEST(AllocationOnATerminal, DISABLED_StartUpWhoseFirstAllocationFails) {
    console::init();
    console::out() << "\n\n   the program's own screen\n";
    console::flush();
    // A value of 0 makes the very first allocation in objekty fail, right after the program's own
    // screen has been drawn on the terminal.
    allocation_fault_at = 0;
    primary app;
    app.objekty();
}

// The message must still be on the user's screen once the program has left
// its own: it is written after the terminal is restored, not before.
TEST(AllocationOnATerminal, MessageStaysOnTheUsersScreen) {
    char self[4096];
    // readlink does not add a terminating null, so one byte is kept free in the buffer and the
    // length it returns is used to build the path.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    zt::SessionOptions o;
    o.program = std::string(self, static_cast<std::size_t>(n));
    // The disabled test runs only when it is asked for by name together with this flag, so it
    // never runs on its own in a normal test run.
    o.args = {"--gtest_also_run_disabled_tests",
              "--gtest_filter=AllocationOnATerminal.DISABLED_StartUpWhoseFirstAllocationFails"};
    zt::PtySession s(o);
    EXPECT_EQ(s.wait_exit(), 0);
    const std::string screen = s.screen_text();
    EXPECT_NE(screen.find("Error!: Selhala alokace pam\xC4\x9Bti!"), std::string::npos) << screen;
    // The program's own screen is gone from the final screen, so the user's screen was restored
    // before the message was written.
    EXPECT_EQ(screen.find("the program's own screen"), std::string::npos) << screen;
}

}  // namespace
