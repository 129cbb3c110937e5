// What tovel filter does to an OUT that exists, is not what it seems or
// cannot be written, and what a run stopped by a signal leaves behind.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <thread>

#include "run.h"

namespace tool_test {
namespace {

// Uses lstat, so a symbolic link given here yields the link's own status and not its target's.
// When the call fails, the failure is recorded but the test goes on with a zeroed struct.
struct stat status_of(const std::filesystem::path& p)
{
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: a regular file's
// 0100640 comes back as 0640.
mode_t mode_of(const std::filesystem::path& p)
{
    return status_of(p).st_mode & 07777;
}

// True when libsndfile can open the file and its header tells 500 frames, the length write_input
// gives. The five bytes "kept\n" that stand for an old output do not open as sound, so this tells
// a replaced file from an untouched one. The samples themselves are not compared.
bool is_sound(const std::filesystem::path& p)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (f)
        sf_close(f);
    return f != nullptr && info.frames == 500;
}

// The 500 frames here and the 500 in is_sound must change together.
void write_input(const Folder& folder)
{
    write_sound(folder.path("in.wav"), {44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(500, 1)});
}

// A float file holds no time of writing: the same run a second later
// writes the same bytes.
TEST(FloatOutput, TheSameRunWritesTheSameBytes)
{
    Folder folder;
    write_input(folder);
    ASSERT_EQ(folder.tovel({"filter", "in.wav", "first.wav", "1000", "6", "--float"}).status, 0);
    // A time stored in whole seconds differs between two runs 1.1 s apart. Without the wait both
    // could fall in the same second and match by luck.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(folder.tovel({"filter", "in.wav", "second.wav", "1000", "6", "--float"}).status, 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files' bytes.
    EXPECT_TRUE(contents(folder.path("first.wav")) == contents(folder.path("second.wav")))
        << "the two runs wrote different bytes";
}

// Root may write any file, so a read-only one is told by its mode bits.
TEST(ExistingOutput, ReadOnlyIsRefusedUnlessForcedAndKeepsItsMode)
{
    // None of these modes has a write bit. They differ from one another so that a replacement
    // given one fixed mode would fail at least two of the turns.
    for (const mode_t mode : {mode_t{0444}, mode_t{0400}, mode_t{0555}}) {
        Folder folder;
        write_input(folder);
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the mode changes. Set first, the mode would keep an ordinary user from writing it.
        std::ofstream(folder.path("old.wav")) << "kept\n";
        chmod(folder.path("old.wav").c_str(), mode);

        const Outcome refused = folder.tovel({"filter", "in.wav", "old.wav"});
        EXPECT_NE(refused.status, 0) << std::oct << mode;
        EXPECT_EQ(refused.err, "tovel: cannot write old.wav: it is read-only (--force replaces it)\n");
        EXPECT_EQ(contents(folder.path("old.wav")), "kept\n");
        EXPECT_EQ(listing(folder.dir()), (std::vector<std::string>{"in.wav", "old.wav"}));

        // Runs on the very file that the refused run had to leave alone, so the checks above must
        // come first.
        const Outcome forced = folder.tovel({"filter", "in.wav", "old.wav", "--force"});
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_TRUE(is_sound(folder.path("old.wav")));
        EXPECT_EQ(mode_of(folder.path("old.wav")), mode) << std::oct << mode;
    }
}

// Replaces a file under several modes and owners and compares all three attributes afterwards. No
// single umask would give a new file all of these modes, so they can match only if the old file's
// mode is carried over.
TEST(ExistingOutput, ReplacementKeepsModeAndOwner)
{
    struct Case {
        mode_t mode;
        uid_t owner;
        gid_t group;
    };
    const bool root = geteuid() == 0;
    for (const Case& c : {Case{0640, getuid(), getgid()}, Case{0600, 65534, 65534}, Case{0664, 65534, 0},
                          Case{0711, getuid(), 65534}, Case{0604, getuid(), getgid()}}) {
        // Giving a file to another user takes root, so cases with a foreign owner are left out for
        // anyone else.
        if (!root && c.owner != getuid())
            continue;
        Folder folder;
        write_input(folder);
        std::ofstream(folder.path("old.wav")) << "kept\n";
        ASSERT_EQ(chown(folder.path("old.wav").c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(folder.path("old.wav").c_str(), c.mode), 0);

        const Outcome r = folder.tovel({"filter", "in.wav", "old.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        const struct stat st = status_of(folder.path("old.wav"));
        EXPECT_TRUE(is_sound(folder.path("old.wav")));
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode;
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
    }
}

// The link stays a link and its target is replaced by a rename: a reader
// that opened the old file still reads it whole.
TEST(ExistingOutput, SymbolicLinksAreFollowedAndTheirTargetReplacedAtomically)
{
    Folder folder;
    write_input(folder);
    std::filesystem::create_directory(folder.path("sub"));
    std::ofstream(folder.path("sub/target.wav")) << "kept\n";
    chmod(folder.path("sub/target.wav").c_str(), 0640);
    // Link texts are relative to the folder holding the link. chain.wav leads to link.wav and on
    // to sub/target.wav, two steps, while dangling.wav points at a file that does not exist yet
    // and has to be created in sub.
    std::filesystem::create_symlink("sub/target.wav", folder.path("link.wav"));
    std::filesystem::create_symlink("link.wav", folder.path("chain.wav"));
    std::filesystem::create_symlink("sub/new.wav", folder.path("dangling.wav"));
    // Opened before the runs, this descriptor keeps the old file alive after a rename takes its
    // name away. Had the target been truncated and written in place, the new bytes would show
    // through it.
    const int reader = open(folder.path("sub/target.wav").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    for (const std::string out : {"chain.wav", "dangling.wav"}) {
        const Outcome r = folder.tovel({"filter", "in.wav", out});
        ASSERT_EQ(r.status, 0) << out << ": " << r.err;
    }
    // read_symlink gives the text of one link without following further, so chain.wav must still
    // say link.wav and not the final target.
    EXPECT_EQ(std::filesystem::read_symlink(folder.path("chain.wav")), "link.wav");
    EXPECT_EQ(std::filesystem::read_symlink(folder.path("link.wav")), "sub/target.wav");
    EXPECT_EQ(std::filesystem::read_symlink(folder.path("dangling.wav")), "sub/new.wav");
    EXPECT_TRUE(is_sound(folder.path("sub/target.wav")));
    EXPECT_TRUE(is_sound(folder.path("sub/new.wav")));
    EXPECT_EQ(mode_of(folder.path("sub/target.wav")), 0640u);
    // The exact listing also catches a temporary file left beside the target.
    EXPECT_EQ(listing(folder.path("sub")), (std::vector<std::string>{"new.wav", "target.wav"}));

    // Eight zeroed bytes for a text of five leave a terminator behind it, which EXPECT_STREQ
    // needs.
    char old[8] = {};
    EXPECT_EQ(pread(reader, old, sizeof old, 0), 5);
    EXPECT_STREQ(old, "kept\n");
    close(reader);
}

// What an unprivileged user sees, where root's permissions would let
// everything through.
TEST(ExistingOutput, AnUnprivilegedUserIsRefusedWhatTheyMayNotWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run tovel as nobody";
    Folder folder;
    write_input(folder);
    std::filesystem::create_directory(folder.path("closed"));
    chmod(folder.path("closed").c_str(), 0555);
    std::ofstream(folder.path("theirs.wav")) << "kept\n";  // root's, 0644
    std::ofstream(folder.path("mine.wav")) << "kept\n";
    ASSERT_EQ(chown(folder.path("mine.wav").c_str(), 65534, 65534), 0);
    chmod(folder.path("mine.wav").c_str(), 0444);

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first two lines are alike for different reasons: mine.wav belongs to the user but has no
    // write bit, while theirs.wav has one for its owner, root. In the closed folder --force
    // changes nothing, because creating or renaming a file there needs write permission on the
    // folder itself.
    const std::vector<Case> cases{
        {{"mine.wav"}, "tovel: cannot write mine.wav: it is read-only (--force replaces it)\n"},
        {{"theirs.wav"}, "tovel: cannot write theirs.wav: it is read-only (--force replaces it)\n"},
        {{"closed/out.wav"}, "tovel: cannot write closed/out.wav: no permission to write in the folder closed\n"},
        {{"closed/out.wav", "--force"},
         "tovel: cannot write closed/out.wav: no permission to write in the folder closed\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> cmd{"filter", "in.wav"};
        cmd.insert(cmd.end(), c.args.begin(), c.args.end());
        const Outcome r = folder.tovel_as_nobody(cmd);
        EXPECT_NE(r.status, 0) << joined(c.args);
        EXPECT_EQ(r.err, c.err);
    }
    // These checks must stay ahead of the forced run below, which does replace mine.wav.
    EXPECT_EQ(contents(folder.path("mine.wav")), "kept\n");
    EXPECT_EQ(contents(folder.path("theirs.wav")), "kept\n");
    EXPECT_TRUE(listing(folder.path("closed")).empty());

    // Their own read-only file, forced: replaced, and still read-only.
    const Outcome forced = folder.tovel_as_nobody({"filter", "in.wav", "mine.wav", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(is_sound(folder.path("mine.wav")));
    EXPECT_EQ(mode_of(folder.path("mine.wav")), 0444u);
    EXPECT_EQ(status_of(folder.path("mine.wav")).st_uid, 65534u);
}

// An input of 2 x 10^9 samples takes far more than the CPU seconds allowed
// to process, so each failure must come before any processing.
TEST(OutputChecks, FailAtOnceWithOneAccurateLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The AIFF case counts 10^9 frames x 2 channels x 4 bytes of float = 8 x 10^9 bytes, the 8.0
    // GB in the message, against a limit of 4294967296. The Opus case fails on the input's own
    // rate of 44100 Hz.
    const std::vector<Case> cases{
        {{"folder"}, "tovel: cannot write folder: it is a folder\n"},
        {{"nowhere/out.wav"}, "tovel: cannot write nowhere/out.wav: there is no folder nowhere\n"},
        {{"old.wav/out.wav"}, "tovel: cannot write old.wav/out.wav: old.wav is not a folder\n"},
        {{"locked.wav"}, "tovel: cannot write locked.wav: it is read-only (--force replaces it)\n"},
        {{"out.aiff", "--float"},
         "tovel: cannot write out.aiff: 8.0 GB of samples do not fit in AIFF (Apple/SGI), whose sizes stop at 4 GiB "
         "(.wav, .w64, .caf and .flac hold more)\n"},
        {{"out.wav", "--events", "bad.txt"},
         "tovel: bad.txt line 2: in1 takes one number of Hz, a 32-bit float: \"1 in1 fast\"\n"},
        {{"out.opus"}, "tovel: cannot write out.opus: Opus takes 8, 12, 16, 24 or 48 kHz, not 44100 Hz\n"},
    };
    Folder folder;
    write_sparse_wav(folder.path("in.wav"), 2, 44100, 1000000000);
    std::filesystem::create_directory(folder.path("folder"));
    std::ofstream(folder.path("old.wav")) << "kept\n";
    std::ofstream(folder.path("locked.wav")) << "kept\n";
    chmod(folder.path("locked.wav").c_str(), 0444);
    std::ofstream(folder.path("bad.txt")) << "0 in1 300\n1 in1 fast\n";
    // Taken once all the files are in place. Each case must leave the folder with these names,
    // which also shows that no partial output was left.
    const std::vector<std::string> before = listing(folder.dir());
    for (const Case& c : cases) {
        std::vector<std::string> cmd{"filter", "in.wav"};
        cmd.insert(cmd.end(), c.args.begin(), c.args.end());
        // A run that starts on the samples uses up its 5 CPU seconds and is ended by a signal. A
        // signal of 0 therefore tells an early refusal from a run cut short.
        const Outcome r = folder.tovel(cmd, "ulimit -t 5");
        EXPECT_EQ(r.signal, 0) << joined(c.args) << ": processed until the CPU limit";
        EXPECT_EQ(r.status, 1) << joined(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(listing(folder.dir()), before);
    }
}

// Every name of a hard-linked OUT gets the new sound, and only once the run
// has succeeded; the file stays the same file, with its mode.
TEST(ExistingOutput, HardLinksAllGetTheNewSound)
{
    Folder folder;
    write_input(folder);
    std::ofstream(folder.path("old.wav")) << "kept\n";
    chmod(folder.path("old.wav").c_str(), 0640);
    std::filesystem::create_hard_link(folder.path("old.wav"), folder.path("alias.wav"));
    // The inode identifies the file behind both names. A rename over old.wav would give that name
    // a new inode and leave alias.wav with the old sound, so here the bytes must go into the
    // existing file, unlike the symbolic link case.
    const ino_t inode = status_of(folder.path("old.wav")).st_ino;

    // This run fails where the same command with 8 in place of 40 succeeds. Reading through the
    // other name shows that the shared file was not touched before the failure.
    Outcome r = folder.tovel({"filter", "in.wav", "old.wav", "1000", "40"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(contents(folder.path("alias.wav")), "kept\n");

    r = folder.tovel({"filter", "in.wav", "old.wav", "1000", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* name : {"old.wav", "alias.wav"}) {
        EXPECT_TRUE(is_sound(folder.path(name))) << name;
        EXPECT_EQ(status_of(folder.path(name)).st_ino, inode) << name;
        EXPECT_EQ(mode_of(folder.path(name)), 0640u) << name;
    }
    EXPECT_EQ(listing(folder.dir()), (std::vector<std::string>{"alias.wav", "in.wav", "old.wav"}));
}

// /dev/null is a dry run: the whole run with its reports, nothing written.
TEST(DevNull, IsADryRun)
{
    Folder folder;
    // Float samples of 4.0 lie far beyond the full scale of 1.0, so 16-bit output has to clip and
    // there is a report to check.
    write_sound(folder.path("in.wav"), {44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(500, 4.0f)});
    const std::vector<std::string> before = listing(folder.dir());
    for (const char* type : {"wav", "flac", "aiff"}) {
        // The name /dev/null has no extension to tell a type by, so -t names it.
        const Outcome r = folder.tovel({"filter", "in.wav", "/dev/null", "-t", type, "--bits", "16", "1000", "8"});
        EXPECT_EQ(r.status, 0) << type << ": " << r.err;
        // The number of clipped samples is left open; the text around it is fixed.
        EXPECT_TRUE(r.err.starts_with("tovel: ") && r.err.ends_with(" samples clipped in /dev/null\n")) << r.err;
        EXPECT_EQ(listing(folder.dir()), before) << type;
    }
}

// On a read-only mount --force cannot help, and the line says what can't.
TEST(ReadOnlyFileSystem, IsNamedAsSuch)
{
    Folder folder;
    write_input(folder);
    const std::filesystem::path mount = folder.path("mount");
    std::filesystem::create_directory(mount);
    if (std::system(("mount -t tmpfs tmpfs " + mount.string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "needs to mount a file system (root)";
    // Has to be written before the remount, after which nothing can be created here.
    std::ofstream(mount / "old.wav") << "kept\n";
    const bool read_only = std::system(("mount -o remount,ro " + mount.string()).c_str()) == 0;
    // The outcomes are kept and checked after the unmount. A failed ASSERT returns from the test
    // at once, and before that point it would leave the file system mounted inside the folder.
    Outcome old_file{}, new_file{};
    if (read_only) {
        old_file = folder.tovel({"filter", "in.wav", "mount/old.wav", "--force"});
        new_file = folder.tovel({"filter", "in.wav", "mount/new.wav"});
    }
    const int unmounted = std::system(("umount " + mount.string()).c_str());
    // Comes before the checks on the outcomes, which were never filled in if the remount failed.
    ASSERT_TRUE(read_only);
    ASSERT_EQ(unmounted, 0);
    EXPECT_EQ(old_file.status, 1);
    EXPECT_EQ(old_file.err, "tovel: cannot write mount/old.wav: it is on a read-only file system\n");
    EXPECT_EQ(new_file.status, 1);
    EXPECT_EQ(new_file.err, "tovel: cannot write mount/new.wav: it is on a read-only file system\n");
}

// Whether the file system gives the unfinished output a name or not, it is
// gone once tovel is, whatever signal ended it; SIGKILL, which cannot be
// caught, only where it has none.
struct SignalCase {
    bool named;  // on a file system without unnamed files
    int signal;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of SignalCase.
void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << strsignal(c.signal) << (c.named ? ", named temporary" : ", unnamed temporary");
}

class Signals : public testing::TestWithParam<SignalCase> {};

TEST_P(Signals, LeaveNothingBehind)
{
    const SignalCase& c = GetParam();
    Folder folder;
    // A billion frames keep the run busy long enough for the signal to arrive in the middle of it.
    write_sparse_wav(folder.path("in.wav"), 2, 44100, 1000000000);
    std::ofstream(folder.path("old.wav")) << "kept\n";
    const std::vector<std::string> before = listing(folder.dir());
    // The named cases preload a library to get the behaviour of a file system without unnamed
    // files. NO_TMPFILE_PATH must be a string literal, as it is joined to the text before it at
    // compile time.
    const pid_t pid = folder.start({"filter", "in.wav", "old.wav", "--float"},
                                   c.named ? "export LD_PRELOAD=" NO_TMPFILE_PATH : "");

    // Wait until it holds its output open in the folder.
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const std::string prefix = folder.dir().string() + "/";
    std::string writing;
    // Polls up to 20000 times with 1 ms between, so it waits at least 20 seconds before giving up.
    for (int tries = 0; tries < 20000 && writing.empty(); ++tries) {
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
            // A descriptor can close between the listing and this call; the error code then makes
            // the loop pass it over instead of throwing. The input lies in the same folder and is
            // open too, so it is excluded by name.
            const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
            if (!ec && target.starts_with(prefix) && target != prefix + "in.wav")
                writing = target;
        }
        if (writing.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(writing.empty());
    // Makes sure that the case tests what it claims. Linux shows an unnamed file as a number sign
    // and its inode number in the folder, which does not match the .old.wav. prefix of a named
    // temporary.
    EXPECT_EQ(writing.starts_with(prefix + ".old.wav."), c.named) << writing;
    kill(pid, c.signal);
    const Outcome r = folder.wait(pid);
    // The process must die of the signal itself, so that its parent sees the true cause. Exiting
    // with an ordinary status after cleaning up would fail here.
    EXPECT_EQ(r.signal, c.signal) << r.err;
    EXPECT_EQ(listing(folder.dir()), before);
    EXPECT_EQ(contents(folder.path("old.wav")), "kept\n");
}

// Each of these signals ends a process by default. The kernel frees an unnamed file when its last
// descriptor closes, however the process ends, whereas a named one must be removed by name, so
// more signals are tried there.
INSTANTIATE_TEST_SUITE_P(
    Cases, Signals,
    testing::Values(SignalCase{false, SIGINT}, SignalCase{false, SIGTERM}, SignalCase{false, SIGQUIT},
                    SignalCase{false, SIGPIPE}, SignalCase{false, SIGKILL}, SignalCase{true, SIGINT},
                    SignalCase{true, SIGTERM}, SignalCase{true, SIGHUP}, SignalCase{true, SIGQUIT},
                    SignalCase{true, SIGPIPE}, SignalCase{true, SIGUSR1}, SignalCase{true, SIGALRM},
                    SignalCase{true, SIGXCPU}, SignalCase{true, SIGRTMIN}));

}  // namespace
}  // namespace tool_test
