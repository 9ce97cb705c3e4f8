// Mistakes a maker makes with fixpack: what it answers, its exit status, and the tree it leaves.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace fixpacktest;

// Line breaks also stay literal inside single quotes, so a whole PEM text reaches fixpack as one
// argument.
std::string Q(const std::string& text) { return "'" + text + "'"; }
std::string Q(const fs::path& path) { return Q(path.string()); }

// The arguments are shell text, so paths and key text must go through Q before they get here.
CommandResult Fixpack(const std::string& args) { return RunCommand(FIXPACK_EXE " " + args); }

// Every path below the folder, relative to it: the tree and what lies beside it.
std::vector<std::string> Listing(const fs::path& root) {
    std::vector<std::string> names;
    // A folder that does not exist counts as empty, so a test can expect an empty listing when
    // nothing was ever built.
    if (!fs::exists(root)) return names;
    for (const auto& e : fs::recursive_directory_iterator(root)) names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

class MakerMistakes : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test works with a missing or
    // malformed key.
    void SetUp() override {
        WriteBytes(dir_.path() / "in" / "tovi.exe", WindowsProgram(20'000));
        // The second openssl command rewrites the key as PKCS#8, whose first line is "-----BEGIN
        // PRIVATE KEY-----". One of the cases below counts on the length of that line.
        ASSERT_EQ(RunCommand("openssl ecparam -name prime256v1 -genkey -noout | openssl pkey -out " +
                             Q(dir_.path() / "in" / "key.pem")).status, 0);
        keyPem_ = ReadBytes(dir_.path() / "in" / "key.pem");
        // The first line of the key's body: in the output, only a leak can put it there.
        const size_t body = keyPem_.find('\n') + 1;
        // Takes the text between the first and the second line break, without either of them.
        keyLine_ = keyPem_.substr(body, keyPem_.find('\n', body) - body);
        // The search for this line proves something only if it is long: a few characters could
        // turn up in the output by chance.
        ASSERT_GT(keyLine_.size(), 40u);
    }

public:
    // The tree sits one level below site/, so whatever a build puts beside it, such as a lock or a
    // staging folder, still shows in a listing of site/. These accessors are public because the
    // functions in the Mistake tables get the fixture from outside and cannot reach its protected
    // members.
    fs::path Out() const { return dir_.path() / "site" / "www"; }
    std::string Exe() const { return Q(dir_.path() / "in" / "tovi.exe"); }
    const std::string& KeyLine() const { return keyLine_; }
    // The shortest set of arguments that builds: one edition with one version. It begins with a
    // space so that it can follow "build" or another option directly.
    std::string Tree() const { return " --out " + Q(Out()) + " --edition Tovi --v2 " + Exe(); }

protected:

    TempFolder dir_;
    std::string keyPem_, keyLine_;
};

struct Mistake {
    std::string what;
    // A function rather than a string, because the paths and the key are known only once the
    // fixture is set up.
    std::function<std::string(const MakerMistakes&)> args;
    int status;
    std::string says;
    // Left empty, it says that site/ holds nothing or does not exist.
    std::vector<std::string> after = {};  // the listing of site/, the tree's folder, afterwards
};

TEST_F(MakerMistakes, KeyMaterialAsAnArgumentIsNeverPrinted) {
    const std::string key = keyPem_;
    const std::string longName(5000, 'k');
    const std::vector<Mistake> mistakes = {
        {"--sign-key with the PEM text", [&](auto& t) { return "build --sign-key " + Q(key) + t.Tree(); }, 2,
         "fixpack: --sign-key takes the name of a file, and its value looks like key material"},
        {"--sign-key-fd with the PEM text", [&](auto& t) { return "build --sign-key-fd " + Q(key) + t.Tree(); }, 2,
         "fixpack: --sign-key-fd takes a file descriptor number, and its value looks like key material (not shown here). "
         "Pass the key in a file: --sign-key-fd N (a file descriptor number open on the key file, as 3 with 3<maker-private.pem)"},
        {"--sign-key with the key's body only", [&](auto& t) { return "build --sign-key " + Q(key.substr(28)) + t.Tree(); }, 2,
         "Pass the key in a file: --sign-key FILE, or the PEM text in FIXPACK_SIGN_KEY"},
        {"--sign-key with one line of the key's body", [&](auto& t) { return "build --sign-key " + t.KeyLine() + t.Tree(); }, 2,
         "--sign-key takes the name of a file"},
        {"--sign-key longer than a path", [&](auto& t) { return "build --sign-key " + longName + t.Tree(); }, 2,
         "--sign-key takes the name of a file"},
        {"--public-key with the PEM text", [&](auto& t) { return "check --public-key " + Q(key) + " " + Q(t.Out()); }, 2,
         "--public-key takes the name of a file"},
        {"keygen --private with the PEM text",
         [&](auto& t) { return "keygen --private " + Q(key) + " --public " + Q(t.Out()); }, 2, "--private takes the name of a file"},
        {"the PEM text where no key goes", [&](auto& t) { return "build" + t.Tree() + " " + Q(key); }, 2,
         "argument 8 looks like key material (not shown here)"},
        {"the PEM text as an archive to check", [&](auto&) { return "check " + Q(key); }, 2, "argument 2 looks like key material"},
    };
    for (const Mistake& m : mistakes) {
        const CommandResult r = Fixpack(m.args(*this));
        EXPECT_EQ(r.status, m.status) << m.what << "\n" << r.output;
        EXPECT_NE(r.output.find(m.says), std::string::npos) << m.what << "\n" << r.output;
        EXPECT_EQ(r.output.find(keyLine_), std::string::npos) << m.what << ": the key's text is printed";
        EXPECT_EQ(r.output.find("BEGIN"), std::string::npos) << m.what << "\n" << r.output;
        EXPECT_EQ(r.output.find(longName), std::string::npos) << m.what;
        EXPECT_EQ(Listing(dir_.path() / "site"), m.after) << m.what;
    }
}

TEST_F(MakerMistakes, AKeyGivenWrongNamesWhatWasGivenAndWhatIsWanted) {
    const fs::path key = dir_.path() / "in" / "key.pem", publicKey = dir_.path() / "in" / "public.pem";
    const fs::path locked = dir_.path() / "in" / "locked.pem";
    ASSERT_EQ(RunCommand("openssl pkey -in " + Q(key) + " -pubout -out " + Q(publicKey)).status, 0);
    ASSERT_EQ(RunCommand("openssl pkey -in " + Q(key) + " -aes256 -passout pass:trial -out " + Q(locked)).status, 0);
    const std::string wanted = ": give the private key keygen wrote (maker-private.pem), a PEM P-256 key without a passphrase";
    const std::vector<Mistake> mistakes = {
        {"FIXPACK_SIGN_KEY naming the key's file", [&](auto& t) { return "env FIXPACK_SIGN_KEY=" + Q(key) + " " FIXPACK_EXE " build" + t.Tree(); },
         2, "fixpack: FIXPACK_SIGN_KEY holds no PEM text: it takes the key's text itself (FIXPACK_SIGN_KEY=\"$(cat "
            "maker-private.pem)\"), not a file name; to name the file, give --sign-key FILE"},
        {"--sign-key with the public key", [&](auto& t) { return FIXPACK_EXE " build --sign-key " + Q(publicKey) + t.Tree(); }, 2,
         "fixpack: --sign-key " + publicKey.string() + " holds a public key, not the private key (the public key is for "
         "check --public-key and the tool's build)" + wanted},
        {"--sign-key-fd open on the public key", [&](auto& t) { return FIXPACK_EXE " build --sign-key-fd 3 3<" + Q(publicKey) + t.Tree(); },
         2, "fixpack: --sign-key-fd 3 holds a public key, not the private key"},
        {"--sign-key-fd with a file name", [&](auto& t) { return FIXPACK_EXE " build --sign-key-fd " + Q(key) + t.Tree(); }, 2,
         "fixpack: --sign-key-fd takes a file descriptor number open on the key file (as 3 with 3<maker-private.pem), not '" +
             key.string() + "'; to name the file, give --sign-key FILE"},
        {"a key with a passphrase", [&](auto& t) { return FIXPACK_EXE " build --sign-key " + Q(locked) + t.Tree(); }, 2,
         "fixpack: --sign-key " + locked.string() + " holds a key protected by a passphrase, which fixpack cannot ask for"},
        {"FIXPACK_SIGN_KEY with the public key", [&](auto& t) { return "FIXPACK_SIGN_KEY=\"$(cat " + Q(publicKey) + ")\" " FIXPACK_EXE " build" + t.Tree(); },
         2, "fixpack: FIXPACK_SIGN_KEY holds a public key, not the private key"},
    };
    for (const Mistake& m : mistakes) {
        const CommandResult r = RunCommand(m.args(*this));
        EXPECT_EQ(r.status, m.status) << m.what << "\n" << r.output;
        EXPECT_NE(r.output.find(m.says), std::string::npos) << m.what << "\n" << r.output;
        EXPECT_EQ(r.output.find(keyLine_), std::string::npos) << m.what << ": the key's text is printed";
        EXPECT_EQ(Listing(dir_.path() / "site"), m.after) << m.what;
    }
}

TEST_F(MakerMistakes, ATreeThatLacksArchivesFailsUnlessTheMakerSaysSo) {
    ASSERT_EQ(Fixpack("build" + Tree()).status, 0);  // Tovi v2 only
    const std::vector<std::string> tree = Listing(dir_.path() / "site");
    const std::string lacks = "  error:   no archive for Mernal under v3: where version 3 is installed, the tool shows \"Error "
                              "downloading URL: https://<host>/download/data-fix/v3/kordavo.Mernal.zip.\"";
    const std::vector<Mistake> mistakes = {
        {"nothing said", [](auto& t) { return "check " + Q(t.Out()); }, 1, lacks},
        {"the fix for saying so", [](auto& t) { return "check " + Q(t.Out()); }, 1,
         "\n           If the tree leaves it out on purpose, say so: --absent Tovi/v3\n"},
        {"every missing one named", [](auto& t) { return "check --absent Tovi/v3,Mernal --absent Quessa " + Q(t.Out()); }, 0,
         "  warning: absent, as --absent says: no archive for Quessa under v2"},
        {"one missing left unnamed", [](auto& t) { return "check --absent Tovi/v3,Mernal/v2,Quessa " + Q(t.Out()); }, 1,
         "(errors: 1, warnings: 4)"},
        {"a present one named absent", [](auto& t) { return "check --absent Tovi,Mernal,Quessa " + Q(t.Out()); }, 1,
         "  error:   download/data-fix/v2/kordavo.Tovi.zip is there, but --absent says the tree leaves Tovi/v2 out"},
        {"an unknown line", [](auto& t) { return "check --absent Tovi/v4 " + Q(t.Out()); }, 2,
         "fixpack: --absent: 'Tovi/v4' is neither an edition (Tovi, Mernal, Quessa) nor one of its lines"},
        {"an empty item", [](auto& t) { return "check --absent Tovi, " + Q(t.Out()); }, 2, "--absent: '' is neither"},
        {"a single archive", [](auto& t) { return "check --absent Mernal " + Q(t.Out() / "download/data-fix/v2/kordavo.Tovi.zip"); },
         2, "--absent is about a whole tree: give its folder"},
        // build says what check will say of the tree it leaves.
        {"a build of one line", [](auto& t) { return "build" + t.Tree(); }, 0,
         "\nresult: the tree is not complete (warnings: 5): it lacks Tovi/v3,Mernal,Quessa, so check refuses it until they "
         "are there or named by --absent\n"},
        {"a build naming every missing one", [](auto& t) { return "build --absent Tovi/v3,Mernal,Quessa" + t.Tree(); }, 0,
         "\nresult: the tool repairs from these archives (warnings: 5)\n"},
        {"a build naming some", [](auto& t) { return "build --absent Mernal" + t.Tree(); }, 1,
         "(errors: 3, warnings: 2)\nnothing written: the archives would not repair every installation"},
    };
    for (const Mistake& m : mistakes) {
        const CommandResult r = Fixpack(m.args(*this));
        EXPECT_EQ(r.status, m.status) << m.what << "\n" << r.output;
        EXPECT_NE(r.output.find(m.says), std::string::npos) << m.what << "\n" << r.output;
        EXPECT_EQ(Listing(dir_.path() / "site"), tree) << m.what;
    }
}

// fixpack running in the background, its output in a file.
class Running {
public:
    // Returns at once, while the program is still running. The output goes to a file, so it can be
    // read during the run and a full pipe can never block the program.
    Running(const std::string& args, const fs::path& output) : output_(output) {
        pid_ = fork();
        if (pid_ == 0) {
            // The exec inside the command makes the shell become fixpack, so pid_ is fixpack's own
            // process. Otherwise a signal sent to it would reach only the shell.
            execl("/bin/sh", "sh", "-c", (std::string("exec " FIXPACK_EXE " ") + args + " >" + Q(output) + " 2>&1").c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if the shell could not be started. _exit ends the child without running
            // the exit handlers or flushing the buffers it copied from the test.
            _exit(127);
        }
    }
    ~Running() {
        // True when the process started and nobody has waited for it, as after an ASSERT that
        // leaves the test early. The test on pid_ matters: after a failed fork it is -1, and kill
        // would then signal every process it may.
        if (pid_ > 0 && status_ < -1) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    pid_t Pid() const { return pid_; }
    // The exit status; 1000 + the signal for a death by one.
    int Wait() {
        // Blocks until the program ends and reaps it, so it is to be called once. Exit codes stop
        // at 255, so values from 1000 on cannot be mistaken for one: a program that SIGINT kills
        // outright gives 1002, one that catches it and exits may give 130.
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
        return status_;
    }
    // May be called before the program ends; it then gives what has been written so far.
    std::string Output() const { return ReadBytes(output_); }

private:
    pid_t pid_ = -1;
    // -2 means not waited for yet, which the destructor relies on; Wait never stores it.
    int status_ = -2;
    fs::path output_;
};

// A staging file of a build, in or beside the tree, once it holds more than `bytes`.
std::optional<fs::path> GrowingStagingFile(const fs::path& site, uint64_t bytes) {
    // The limit keeps a build that fails early, or never stages anything, from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // The build creates and removes files during the scan, so errors are expected here; one
        // just ends this pass, and the next starts afresh.
        std::error_code ec;
        // file_size returns the largest possible value on failure, which would pass the size test,
        // so ec is looked at once more after it.
        for (fs::recursive_directory_iterator it(site, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().string().find("fixpack-staging") != std::string::npos && it->is_regular_file(ec) &&
                it->file_size(ec) > bytes && !ec)
                return it->path();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Callers must test for this before using the path; they then print the build's output, which
    // should tell why.
    return std::nullopt;
}

// The tree's archives and what lies beside it, to compare before and after.
std::map<std::string, std::string> Contents(const fs::path& site) {
    std::map<std::string, std::string> files;
    // Maps each name to the file's bytes, so a comparison notices changed content as well as added
    // or missing names. Folders get a fixed text, as only their presence matters.
    for (const std::string& name : Listing(site))
        files[name] = fs::is_regular_file(site / name) ? ReadBytes(site / name) : "(folder)";
    return files;
}

class Interrupted : public MakerMistakes {
protected:
    void SetUp() override {
        // The override replaces the base version, so the executable and the key exist only if it
        // is called here.
        MakerMistakes::SetUp();
        // A good tree must be in place first, so that the tests can see whether a later build
        // disturbs it.
        ASSERT_EQ(Fixpack("build" + Tree()).status, 0);
        before_ = Contents(dir_.path() / "site");
    }
    // Random bytes, so that writing it takes a while: long enough to act while it is written.
    std::string BigBuild(int megabytes) const {
        const fs::path big = dir_.path() / "in" / "big.bin";
        // The zeros added to the number make it millions of bytes, so 300 becomes 300000000.
        // Random data does not compress, so the staging file grows to about that size.
        EXPECT_EQ(RunCommand("head -c " + std::to_string(megabytes) + "000000 /dev/urandom >" + Q(big)).status, 0);
        return "build" + Tree() + " --extra " + Q(big);
    }
    std::map<std::string, std::string> before_;
};

TEST_F(Interrupted, ASignalToARunningBuildLeavesTheTreeAsItWas) {
    const fs::path site = dir_.path() / "site";
    // The expected statuses follow the shell's convention of 128 plus the signal's number: SIGINT
    // is 2 and gives 130, SIGTERM is 15 and gives 143.
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, {SIGTERM, 143}}) {
        Running build(BigBuild(300), dir_.path() / "build.out");
        // Waiting for more than 4 MiB on disk makes sure that the signal arrives in the middle of
        // the writing, with something there to clean up.
        const auto staging = GrowingStagingFile(site, 4 << 20);
        ASSERT_TRUE(staging) << build.Output();
        // The slash matters: a staging folder beside the tree has a name that also begins with
        // "www", and would match without it.
        EXPECT_FALSE(staging->string().starts_with(Out().string() + "/")) << "staged inside the published tree: " << *staging;
        kill(build.Pid(), signal);
        // 130 or 143 rather than 1000 and more shows that fixpack handled the signal and exited by
        // itself, which it must do to remove its files.
        EXPECT_EQ(build.Wait(), status) << signal;
        EXPECT_NE(build.Output().find("interrupted (" + std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                      "): nothing was put in place and what was written aside is removed; the tree is as it was"),
                  std::string::npos) << build.Output();
        // Compared inside EXPECT_TRUE so that a failure prints the names left over and not the
        // bytes of whole archives. The second signal uses the same snapshot, as the first must
        // have changed nothing.
        EXPECT_TRUE(Contents(site) == before_) << "left: " << testing::PrintToString(Listing(site));
        const CommandResult checked = Fixpack("check --absent Tovi/v3,Mernal,Quessa " + Q(Out()));
        EXPECT_EQ(checked.output.find("fixpack-staging"), std::string::npos) << checked.output;
    }
}

TEST_F(Interrupted, ASecondBuildIntoTheSameTreeIsRefusedAndTouchesNothing) {
    const fs::path site = dir_.path() / "site";
    Running first(BigBuild(60), dir_.path() / "first.out");
    const auto staging = GrowingStagingFile(site, 1 << 20);
    ASSERT_TRUE(staging) << first.Output();
    const CommandResult second = Fixpack("build" + Tree());
    EXPECT_EQ(second.status, 2) << second.output;
    // The same tree through a link: the lock is the real folder's.
    fs::create_directory_symlink(Out(), dir_.path() / "alias");
    const CommandResult linked = Fixpack("build --out " + Q(dir_.path() / "alias") + " --edition Tovi --v2 " + Exe());
    EXPECT_EQ(linked.status, 2) << linked.output;
    EXPECT_NE(linked.output.find("fixpack: a build is running in " + Out().string()), std::string::npos) << linked.output;
    EXPECT_NE(second.output.find("fixpack: a build is running in " + Out().string() + " (another fixpack holds " +
                                 (site / "www.fixpack-lock").string() + "): nothing was done"),
              std::string::npos) << second.output;
    EXPECT_TRUE(fs::exists(*staging)) << "the second build removed the first's staging";
    const CommandResult during = Fixpack("check " + Q(Out()));
    EXPECT_NE(during.output.find(": a fixpack build is writing into this tree now"), std::string::npos) << during.output;
    EXPECT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_FALSE(ReadBytes(Out() / "download/data-fix/v2/kordavo.Tovi.zip") == before_.at("www/download/data-fix/v2/kordavo.Tovi.zip"));
    EXPECT_EQ(Listing(site), (std::vector<std::string>{"www", "www.fixpack-lock", "www/download", "www/download/data-fix",
                                                        "www/download/data-fix/v2", "www/download/data-fix/v2/kordavo.Tovi.zip"}));
}

TEST_F(MakerMistakes, CheckNamesWhatBuildsLeftInOrBesideTheTree) {
    ASSERT_EQ(Fixpack("build" + Tree()).status, 0);
    const fs::path site = dir_.path() / "site";
    // Both paths end in a file inside a staging folder, so parent_path gives the folder that must
    // be gone later. The first lies within the published tree, the second beside it.
    const struct {
        std::string what;
        fs::path left;
        std::string says;
    } cases[] = {
        {"staging inside the tree, as builds before wrote it", Out() / ".fixpack-staging" / "0.zip",
         (Out() / ".fixpack-staging").string() + ": left inside the tree by an interrupted fixpack build (156 bytes of "
                                                 "partial archives), and published with it"},
        {"staging beside the tree, of a killed build", site / "www.fixpack-staging-999999" / "0.zip",
         (site / "www.fixpack-staging-999999").string() + ": left beside the tree by a fixpack build that was killed (156 bytes)"},
    };
    for (const auto& c : cases) {
        // The length is the 156 bytes that the expected messages count, so the two must change
        // together. The content need not be an archive.
        WriteBytes(c.left, std::string(156, 'p'));
        CommandResult r = Fixpack("check --absent Tovi/v3,Mernal,Quessa " + Q(Out()));
        // Leftovers are only a warning: with the missing archives excused by --absent, the status
        // stays 0.
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find("  warning: " + c.says), std::string::npos) << c.what << "\n" << r.output;
        // The next build removes it.
        ASSERT_EQ(Fixpack("build" + Tree()).status, 0) << c.what;
        // The whole staging folder must be gone, not just the file in it, and this also gives the
        // next case a tree without leftovers.
        EXPECT_FALSE(fs::exists(c.left.parent_path())) << c.what;
    }
}

}  // namespace

namespace {

// A small file system of its own at folder (tmpfs; needs root), unmounted at the end.
class Mount {
public:
    Mount(const fs::path& folder, const std::string& options) : folder_(folder) {
        fs::create_directories(folder);
        mounted_ = RunCommand("mount -t tmpfs -o " + options + " tmpfs " + Q(folder)).status == 0;
    }
    ~Mount() {
        if (mounted_) RunCommand("umount " + Q(folder_));
    }
    bool Mounted() const { return mounted_; }

private:
    fs::path folder_;
    bool mounted_ = false;
};

}  // namespace

// Trees on another file system, reached through links, full or read-only: each build either works
// or says why, and every failed one leaves the tree as it was and says so.
TEST_F(MakerMistakes, TreesOnOtherFileSystemsWorkOrSayWhy) {
    const fs::path other = dir_.path() / "other";
    Mount mount(other, "size=4m");
    if (!mount.Mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    fs::create_directories(dir_.path() / "site");
    const fs::path alias = dir_.path() / "site" / "www";
    fs::create_directory_symlink(other / "www", alias);
    fs::create_directories(other / "www");

    // Through the link: staged and locked beside the real folder, on its file system.
    CommandResult r = Fixpack("build" + Tree());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::is_regular_file(other / "www/download/data-fix/v2/kordavo.Tovi.zip"));
    EXPECT_TRUE(fs::exists(other / "www.fixpack-lock"));
    const std::map<std::string, std::string> before = Contents(other);

    // A link inside the tree to another file system: the move cannot be a rename.
    fs::create_directories(dir_.path() / "elsewhere" / "v3");
    fs::create_directory_symlink(dir_.path() / "elsewhere" / "v3", other / "www/download/data-fix/v3");
    r = Fixpack("build" + Tree() + " --v3 " + Exe());
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("lies on another file system than the staging folder beside the tree: a symbolic link inside "
                            "the tree leads there"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("; the tree is as it was\n"), std::string::npos) << r.output;
    fs::remove(other / "www/download/data-fix/v3");
    EXPECT_TRUE(Contents(other) == before) << testing::PrintToString(Listing(other));

    // A full disk while staging.
    const fs::path big = dir_.path() / "in" / "big.bin";
    ASSERT_EQ(RunCommand("head -c 6000000 /dev/urandom >" + Q(big)).status, 0);
    r = Fixpack("build" + Tree() + " --extra " + Q(big));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("; nothing was put in place: the tree is as it was\n"), std::string::npos) << r.output;
    EXPECT_TRUE(Contents(other) == before) << testing::PrintToString(Listing(other));

    // A read-only tree.
    ASSERT_EQ(RunCommand("mount -o remount,ro " + Q(other)).status, 0);
    r = Fixpack("build" + Tree());
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("Read-only file system; nothing was put in place: the tree is as it was\n"), std::string::npos)
        << r.output;
    EXPECT_TRUE(Contents(other) == before) << testing::PrintToString(Listing(other));
}

// Publishing into a folder a server serves as it is: checked first, each file renamed into its name
// whole, what is gone removed last; never into the tree itself.
TEST_F(Interrupted, PublishNeverLeavesAPartialArchiveAtItsName) {
    const fs::path web = dir_.path() / "web";
    fs::create_directories(web);
    const std::string tree = Q(Out());
    const std::string absent = " --absent Tovi/v3,Mernal,Quessa ";
    const fs::path archive = web / "download/data-fix/v2/kordavo.Tovi.zip";
    fs::create_directory_symlink(Out(), dir_.path() / "alias");
    const std::vector<Mistake> rows = {
        {"a first publication", [&](auto&) { return "publish" + absent + tree + " " + Q(web); }, 0,
         "published to " + web.string() + ": 1 written, 0 unchanged, 0 removed"},
        {"the same again", [&](auto&) { return "publish" + absent + tree + " " + Q(web); }, 0, ": 0 written, 1 unchanged, 0 removed"},
        {"a tree check refuses", [&](auto&) { return "publish " + tree + " " + Q(web); }, 1,
         "(errors: 5, warnings: 0)\nnothing published: check refuses the tree"},
        {"the tree itself, by another path", [&](auto& t) { return "publish" + absent + tree + " " + Q(t.Out().parent_path().parent_path() / "alias"); },
         2, "fixpack: " + (dir_.path() / "alias").string() + " is the tree itself (" + Out().string() + ")"},
        {"a folder inside the tree", [&](auto&) { return "publish" + absent + tree + " " + Q(Out() / "download"); }, 2,
         " lies inside the tree ("},
    };
    for (const Mistake& m : rows) {
        const CommandResult r = Fixpack(m.args(*this));
        EXPECT_EQ(r.status, m.status) << m.what << "\n" << r.output;
        EXPECT_NE(r.output.find(m.says), std::string::npos) << m.what << "\n" << r.output;
        EXPECT_EQ(ReadBytes(archive), before_.at("www/download/data-fix/v2/kordavo.Tovi.zip")) << m.what;
    }
    // What the tree no longer holds goes, last.
    WriteBytes(web / "download/data-fix/v3/kordavo.Tovi.zip", "old");
    CommandResult r = Fixpack("publish" + absent + tree + " " + Q(web));
    EXPECT_NE(r.output.find(": 0 written, 1 unchanged, 1 removed"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(web / "download/data-fix/v3/kordavo.Tovi.zip"));

    // Interrupted while a big archive is written: its name keeps the old one, whole, and no part stays.
    ASSERT_EQ(Fixpack(BigBuild(300)).status, 0);
    Running publish("publish" + absent + tree + " " + Q(web), dir_.path() / "publish.out");
    std::optional<fs::path> part;
    for (int i = 0; i < 3000 && !part; ++i) {
        std::error_code ec;
        for (fs::directory_iterator it(archive.parent_path(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().find(".fixpack-part-") != std::string::npos && it->file_size(ec) > (4 << 20))
                part = it->path();
        if (!part) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(part) << publish.Output();
    kill(publish.Pid(), SIGINT);
    EXPECT_EQ(publish.Wait(), 130) << publish.Output();
    EXPECT_NE(publish.Output().find("fixpack: interrupted while publishing to " + web.string() + " (0 written, 0 unchanged, "
                                    "0 removed so far): every name there holds a whole file"),
              std::string::npos) << publish.Output();
    EXPECT_FALSE(fs::exists(*part));
    EXPECT_EQ(ReadBytes(archive), before_.at("www/download/data-fix/v2/kordavo.Tovi.zip"));
    // Then publishing again finishes it.
    r = Fixpack("publish" + absent + tree + " " + Q(web));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadBytes(archive), ReadBytes(Out() / "download/data-fix/v2/kordavo.Tovi.zip"));
}
