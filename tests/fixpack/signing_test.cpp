// Archive signatures as a maker makes them: fixpack's key pair, its signatures and its check,
// against the openssl command line on both sides.
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <algorithm>
#include <map>
#include <sstream>

namespace {

using namespace fixpacktest;

// The whole line goes through the shell, so environment may hold assignments with $(...) and args
// may hold redirections; callers quote paths themselves with Q.
CommandResult Fixpack(const std::string& args, const std::string& environment = "") {
    return RunCommand(environment + " " FIXPACK_EXE " " + args);
}

std::string Q(const fs::path& path) { return "'" + path.string() + "'"; }

// The recipe in docs/releasing.md: does openssl itself accept the signature inside the archive?
bool OpensslVerifies(const fs::path& publicKey, const std::string& serverPath, const fs::path& archive) {
    // bash -c takes the first word after the script as $0, so the recipe file is sourced and the
    // remaining three words, key, server path and archive, become "$@". A recipe file that cannot
    // be sourced also counts as not verified, because && stops there.
    return RunCommand("bash -c '. \"$0\" && fix_verify_archive \"$@\"' " FIX_ARCHIVE_SIGNATURE_SH " " + Q(publicKey) +
                      " " + serverPath + " " + Q(archive))
               .status == 0;
}

// The archive as it was before it was signed: its end record without the signature block.
std::string Unsigned(const std::string& archive) { return archive.substr(0, archive.size() - 82) + std::string(2, '\0'); }

// Signs the archive anew with the openssl recipe, whatever signature it had.
void OpensslSign(const fs::path& privateKey, const std::string& serverPath, const fs::path& archive) {
    const std::string bytes = ReadBytes(archive);
    // A signed archive ends with a 22-byte end record and an 80-byte block that starts with the
    // 16-byte marker, hence the bound of 102. Unsigned cuts the block and the record's last two
    // bytes, the comment length, and writes that length as 0: 1080 bytes become 998 plus 2, which
    // is 1000. Otherwise the new signature would be made over the old one.
    if (bytes.size() > 102 && bytes.compare(bytes.size() - 80, 16, "KordavoFix sig 1") == 0) WriteBytes(archive, Unsigned(bytes));
    ASSERT_EQ(RunCommand("bash -c '. \"$0\" && fix_sign_archive \"$@\"' " FIX_ARCHIVE_SIGNATURE_SH " " + Q(privateKey) +
                         " " + serverPath + " " + Q(archive))
                  .status,
              0);
}

// Gives each test its own scratch folder, program and key pair, and paths for a tree that does not
// exist until Tree or a build makes it. Nothing is shared between tests.
class FixpackSigning : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(exe_, WindowsProgram());
        // keygen's output is kept because two tests read it: one looks for leaked key text, the
        // other for the fingerprint.
        const CommandResult made = Fixpack("keygen --private " + Q(private_) + " --public " + Q(public_));
        ASSERT_EQ(made.status, 0) << made.output;
        keygenOutput_ = made.output;
    }
    // Builds v2 and v3 from the same program, so the two archives differ in the path they are
    // signed for, not in what they hold. It uses EXPECT because ASSERT cannot return from a
    // function with a value.
    std::string Tree(const std::string& signing, const std::string& environment = "") {
        const CommandResult built =
            Fixpack("build --out " + Q(www_) + " " + signing + " --edition Tovi --v2 " + Q(exe_) + " --v3 " + Q(exe_),
                    environment);
        EXPECT_EQ(built.status, 0) << built.output;
        return built.output;
    }
    // The part below www_ is the server path that goes into the signature, so callers spell it as
    // download/data-fix/v2/kordavo.Tovi.zip with no leading slash.
    fs::path Archive(const char* segment) const { return www_ / "download" / "data-fix" / segment / "kordavo.Tovi.zip"; }

    // Must stay the first member: the paths below are initialised from it in declaration order.
    TempFolder dir_;
    fs::path exe_ = dir_.path() / "fixed.exe";
    fs::path private_ = dir_.path() / "maker-private.pem";
    fs::path public_ = dir_.path() / "maker-public.pem";
    fs::path www_ = dir_.path() / "www";
    std::string keygenOutput_;
};

TEST_F(FixpackSigning, KeygenWritesAPrivateKeyOnlyItsOwnerReadsAndNeverPrintsIt) {
    struct stat st{};
    ASSERT_EQ(stat(private_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string privateText = ReadBytes(private_);
    // Skips the PEM header line and takes 40 characters of the base64 text. A PEM line holds 64,
    // so the piece contains no line break and would be found in any output that printed the key.
    const std::string body = privateText.substr(privateText.find('\n') + 1, 40);
    EXPECT_EQ(keygenOutput_.find(body), std::string::npos) << keygenOutput_;
    // openssl reads both halves as one P-256 pair.
    EXPECT_EQ(RunCommand("openssl pkey -in " + Q(private_) + " -pubout | cmp - " + Q(public_)).status, 0);
    EXPECT_EQ(RunCommand("openssl pkey -in " + Q(private_) + " -text -noout | grep -q prime256v1").status, 0);
    // An existing key is never overwritten.
    const CommandResult again = Fixpack("keygen --private " + Q(private_) + " --public " + Q(dir_.path() / "other.pem"));
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(ReadBytes(private_), privateText);
}

TEST_F(FixpackSigning, SignaturesFromEveryKeySourceVerifyWithOpensslAndCheck) {
    // One way to hand over the key: args go behind the build options and environment goes before
    // the program. For the descriptor the shell opens the key file as number 3, and for the
    // environment it puts the whole PEM text into the variable.
    struct Source {
        const char* what;
        std::string args, environment;
    } sources[] = {
        {"file", "--sign-key " + Q(private_), ""},
        {"descriptor", "--sign-key-fd 3 3<" + Q(private_), ""},
        {"environment", "", "FIXPACK_SIGN_KEY=\"$(cat " + Q(private_) + ")\""},
    };
    for (const Source& s : sources) {
        // A rebuild of unchanged inputs keeps a published signature that is still good, so without
        // this the second and third source could be judged by the signature the first one made.
        fs::remove_all(www_);
        EXPECT_NE(Tree(s.args, s.environment).find("each archive signed"), std::string::npos) << s.what;
        for (const char* segment : {"v2", "v3"}) {
            const std::string path = std::string("download/data-fix/") + segment + "/kordavo.Tovi.zip";
            EXPECT_TRUE(OpensslVerifies(public_, path, Archive(segment))) << s.what << " " << segment;
            EXPECT_FALSE(fs::exists(Archive(segment).string() + ".sig")) << s.what;
        }
        const CommandResult checked = Fixpack("check --public-key " + Q(public_) + " --absent Mernal,Quessa " + Q(www_));
        EXPECT_EQ(checked.status, 0) << s.what << "\n" << checked.output;
        EXPECT_EQ(checked.output.find(".sig: the tool never asks"), std::string::npos) << checked.output;
    }
}

// Other readers see in a signed archive what the tool sees: the same entries, and no complaint.
TEST_F(FixpackSigning, EveryCommonReaderListsASignedArchivesEntries) {
    WriteBytes(dir_.path() / "extra" / "docs" / "zmiany.txt", std::string(5000, 'z'));
    const CommandResult built = Fixpack("build --out " + Q(www_) + " --sign-key " + Q(private_) + " --edition Tovi --v2 " +
                                        Q(exe_) + " --extra " + Q(dir_.path() / "extra" / "docs"));
    ASSERT_EQ(built.status, 0) << built.output;
    const std::string z = Q(Archive("v2"));
    const std::vector<std::string> expected = {"docs/zmiany.txt", "kordavo.Tovi.exe"};
    // The commands bring the different listings to one form. 7-Zip names the archive itself first,
    // which tail drops, and may print backslashes, which tr turns round; Python also reads every
    // entry and exits with 3 when a CRC does not match.
    struct Reader {
        const char* name;
        std::string command;  // prints the entries' names, one a line
    } readers[] = {
        {"Info-ZIP", "unzip -Z1 " + z},
        {"bsdtar", "bsdtar -tf " + z},
        {"7-Zip", "7z l -slt " + z + " | sed -n 's/^Path = //p' | tail -n +2 | tr '\\\\' /"},
        {"Python", "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); z.testzip() is None or sys.exit(3); "
                   "print(\"\\n\".join(z.namelist()))' " + z},
    };
    for (const Reader& r : readers) {
        const CommandResult listed = RunCommand(r.command);
        EXPECT_EQ(listed.status, 0) << r.name << "\n" << listed.output;
        std::vector<std::string> names;
        std::istringstream lines(listed.output);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) names.push_back(line.back() == '/' ? line.substr(0, line.size() - 1) : line);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected) << r.name << "\n" << listed.output;
    }
    // Info-ZIP's own test of every entry passes, the signature block read as the archive's comment.
    EXPECT_EQ(RunCommand("unzip -tq " + z).status, 0);
}

// The last central entry's comment runs through the end record into the signature block: the tool
// reads a signed archive only up to its end record, and the check reads what the tool reads.
TEST_F(FixpackSigning, CheckReadsASignedArchiveOnlyUpToItsEndRecord) {
    Tree("--sign-key " + Q(private_));
    const fs::path v2 = Archive("v2");
    std::string bytes = Unsigned(ReadBytes(v2));
    // With the block cut off, the end record is the last 22 bytes. Searching backwards from it
    // finds the header of the last central entry.
    const size_t end = bytes.size() - 22, last = bytes.rfind("PK\x01\x02", end);
    ASSERT_NE(last, std::string::npos);
    // Reads a 16-bit little-endian field. The casts to uint8_t come first because char may be
    // signed, and a byte such as 0x80 would otherwise spread its sign bit over the high byte.
    const auto field = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
    // A central header has 46 fixed bytes, with the name length at 28, the extra length at 30 and
    // the comment length at 32; name and extra field stand before the comment.
    const size_t commentAt = last + 46 + field(last + 28) + field(last + 30);
    // When the end record follows the entry directly, this is 22 + 80 = 102, stored as the bytes
    // 0x66 and 0x00. The 80 bytes are counted before they exist, because the length has to be in
    // place when the archive is signed.
    const size_t comment = bytes.size() + 80 - commentAt;  // to the end of the signed archive
    bytes[last + 32] = static_cast<char>(comment), bytes[last + 33] = static_cast<char>(comment >> 8);
    WriteBytes(v2, bytes);
    // The new signature covers the altered length, so with a key the signature is good and the
    // refusal has to come from reading the directory.
    OpensslSign(private_, "download/data-fix/v2/kordavo.Tovi.zip", v2);
    for (const std::string& keys : {"--public-key " + Q(public_) + " ", std::string()}) {
        const CommandResult checked = Fixpack("check " + keys + Q(v2));
        EXPECT_EQ(checked.status, 1) << keys << "\n" << checked.output;
        EXPECT_NE(checked.output.find("message: \"Error reading zip file.\""), std::string::npos) << checked.output;
        EXPECT_NE(checked.output.find("its central directory's entries run past the size its end record gives"),
                  std::string::npos) << checked.output;
        EXPECT_EQ(checked.output.find("the tool repairs"), std::string::npos) << checked.output;
    }
}

TEST_F(FixpackSigning, CheckRefusesWhatTheToolRefusesWithItsMessage) {
    Tree("--sign-key " + Q(private_));
    const fs::path v2 = Archive("v2"), v3 = Archive("v3");
    const fs::path stranger = dir_.path() / "stranger.pem";
    // The stranger's key is a proper P-256 key, so its signature is well formed and fails only
    // because the check is not given that key.
    ASSERT_EQ(RunCommand("openssl ecparam -name prime256v1 -genkey -noout -out " + Q(stranger)).status, 0);
    const std::string original = ReadBytes(v2);
    const std::string message =
        "message: \"Error verifying the fix archive's signature: https://<host>/download/data-fix/v2/kordavo.Tovi.zip.\"";

    // Each case alters v2 and says whether it should still verify. The v3 archive has the same
    // program but is signed for another path. The changed byte at offset 10 belongs to the entry's
    // time in the local header, so the ZIP structure stays readable. Doubling the block leaves a
    // genuine block at the end, but the bytes before it are no longer those that were signed.
    struct Case {
        const char* what;
        std::function<void()> make;
        bool verifies;
    } cases[] = {
        {"as built", [] {}, true},
        {"signed by openssl", [&] { OpensslSign(private_, "download/data-fix/v2/kordavo.Tovi.zip", v2); }, true},
        {"missing", [&] { WriteBytes(v2, Unsigned(original)); }, false},
        {"for the other version line", [&] { fs::copy_file(v3, v2, fs::copy_options::overwrite_existing); }, false},
        {"by another key", [&] { OpensslSign(stranger, "download/data-fix/v2/kordavo.Tovi.zip", v2); }, false},
        {"over a changed byte", [&] { std::string b = original; b[10] ^= 1; WriteBytes(v2, b); }, false},
        {"with a trailing byte", [&] { WriteBytes(v2, original + std::string(1, '\0')); }, false},
        {"with its signature block twice", [&] { WriteBytes(v2, original + original.substr(original.size() - 80)); }, false},
    };
    for (const Case& c : cases) {
        WriteBytes(v2, original);
        c.make();
        // The same archive is checked as part of the tree and by itself. The expected message
        // names the server path in both, so a single file must also be matched with the address it
        // is published under.
        for (const fs::path& target : {www_, v2}) {
            const CommandResult checked = Fixpack("check --public-key " + Q(public_) + (target == www_ ? " --absent Mernal,Quessa " : " ") + Q(target));
            EXPECT_EQ(checked.status, c.verifies ? 0 : 1) << c.what << "\n" << checked.output;
            EXPECT_EQ(checked.output.find(message) != std::string::npos, !c.verifies) << c.what << "\n" << checked.output;
        }
    }
    // A .sig beside, for older builds, must match the archive too.
    WriteBytes(v2, original);
    WriteBytes(v2.string() + ".sig", "a signature of some other archive");
    CommandResult stale = Fixpack("check --public-key " + Q(public_) + " --absent Mernal,Quessa " + Q(www_));
    EXPECT_EQ(stale.status, 1) << stale.output;
    EXPECT_NE(stale.output.find("kordavo.Tovi.zip.sig does not verify with any of the keys"), std::string::npos) << stale.output;
    fs::remove(v2.string() + ".sig");
    // Without --public-key, check says the signatures went unchecked, which archives lack one, and how to check.
    CommandResult unchecked = Fixpack("check --absent Mernal,Quessa " + Q(www_));
    // Leaving out the key is no failure: the status stays 0 and the output carries a notice
    // instead.
    EXPECT_EQ(unchecked.status, 0) << unchecked.output;
    EXPECT_NE(unchecked.output.find("signatures not checked: every archive has a signature, and check verifies none "
                                    "without --public-key"),
              std::string::npos)
        << unchecked.output;
    EXPECT_NE(unchecked.output.find("fixpack check --public-key <the PEM file the tool is built with> --absent Mernal,Quessa " + www_.string()),
              std::string::npos)
        << unchecked.output;
    WriteBytes(v2, Unsigned(original));
    unchecked = Fixpack("check --absent Mernal,Quessa " + Q(www_));
    EXPECT_EQ(unchecked.status, 0) << unchecked.output;
    EXPECT_NE(unchecked.output.find("signatures not checked: 1 of 2 archives have a signature"), std::string::npos)
        << unchecked.output;
    EXPECT_NE(unchecked.output.find("these have none, so a tool built with keys stops at them: download/data-fix/v2/kordavo.Tovi.zip\n"),
              std::string::npos)
        << unchecked.output;
    WriteBytes(v3, Unsigned(ReadBytes(v3)));
    unchecked = Fixpack("check --absent Mernal,Quessa " + Q(www_));
    // With no signature left in the tree the notice goes away altogether, as there is nothing that
    // was left unchecked.
    EXPECT_EQ(unchecked.output.find("signatures"), std::string::npos) << unchecked.output;
}

// What `openssl pkey -pubin -outform DER | sha256sum` prints for the key file.
std::string OpensslFingerprint(const fs::path& publicKey) {
    // The fingerprint is the SHA-256 of the public key in DER form, so it does not depend on how
    // the PEM text is laid out.
    const CommandResult r = RunCommand("openssl pkey -pubin -in " + Q(publicKey) + " -outform DER | sha256sum");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output.substr(0, 64);
}

TEST_F(FixpackSigning, KeysAreNamedByTheirFingerprints) {
    const std::string maker = OpensslFingerprint(public_);
    ASSERT_EQ(maker.size(), 64u);
    EXPECT_NE(keygenOutput_.find("key fingerprint " + maker + " "), std::string::npos) << keygenOutput_;

    // During a rotation: v2 still signed with the old key, v3 with the new one; check says which verified which.
    Tree("--sign-key " + Q(private_));
    const fs::path oldPrivate = dir_.path() / "old.pem", oldPublic = dir_.path() / "old-public.pem";
    ASSERT_EQ(RunCommand("openssl ecparam -name prime256v1 -genkey -noout -out " + Q(oldPrivate) + " && openssl pkey -in " +
                         Q(oldPrivate) + " -pubout -out " + Q(oldPublic))
                  .status,
              0);
    OpensslSign(oldPrivate, "download/data-fix/v2/kordavo.Tovi.zip", Archive("v2"));
    const std::string old = OpensslFingerprint(oldPublic);
    ASSERT_NE(old, maker);
    const fs::path both = dir_.path() / "keys.pem";
    // PEM blocks can simply follow one another in a file. The old key comes first, and the check
    // is expected to list the keys in that order.
    WriteBytes(both, ReadBytes(oldPublic) + ReadBytes(public_));
    const CommandResult checked = Fixpack("check --public-key " + Q(both) + " --absent Mernal,Quessa " + Q(www_));
    EXPECT_EQ(checked.status, 0) << checked.output;
    for (const std::string& says :
         {"signatures checked with 2 key(s) from " + both.string() + ":\n  " + old + "\n  " + maker + "\n",
          "download/data-fix/v2/kordavo.Tovi.zip: ok (entries: 1, bytes unpacked: " + std::to_string(WindowsProgram().size()) +
              "; signed with key " + old + ")",
          "download/data-fix/v3/kordavo.Tovi.zip: ok (entries: 1, bytes unpacked: " + std::to_string(WindowsProgram().size()) +
              "; signed with key " + maker + ")"})
        EXPECT_NE(checked.output.find(says), std::string::npos) << says << "\n" << checked.output;
}

// Every file of the tree and its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    // Folders are recorded too, so a folder made or removed shows up as a difference, and so does
    // a leftover temporary file.
    for (const auto& e : fs::recursive_directory_iterator(root))
        files[fs::relative(e.path(), root).string()] = e.is_regular_file() ? ReadBytes(e.path()) : "(folder)";
    return files;
}

TEST_F(FixpackSigning, AnUnsignedRebuildOverSignaturesIsRefused) {
    Tree("--sign-key " + Q(private_));
    const auto before = Snapshot(www_);
    // With a changed program the archives would come out different, so the snapshot comparison
    // would notice if they had been written.
    WriteBytes(exe_, WindowsProgram() + "a newer fix");
    const std::string rebuild = "build --out " + Q(www_) + " --edition Tovi --v2 " + Q(exe_) + " --v3 " + Q(exe_);
    const CommandResult unsigned_ = Fixpack(rebuild);
    EXPECT_EQ(unsigned_.status, 2) << unsigned_.output;
    for (const char* says : {"the tree's archives are signed, but this build has no signing key", "v2/kordavo.Tovi.zip",
                             "Nothing was written", "remove those archives (and any .sig beside them) first"})
        EXPECT_NE(unsigned_.output.find(says), std::string::npos) << says << "\n" << unsigned_.output;
    EXPECT_EQ(Snapshot(www_), before);

    // With the key the same rebuild goes through, each archive signed anew; with --sig-beside the .sig
    // that older builds fetch verifies as they verify it, and without it an old .sig goes.
    const CommandResult signed_ = Fixpack(rebuild + " --sign-key " + Q(private_) + " --sig-beside");
    ASSERT_EQ(signed_.status, 0) << signed_.output;
    EXPECT_NE(signed_.output.find("each archive signed, a .sig beside it too"), std::string::npos) << signed_.output;
    for (const char* segment : {"v2", "v3"}) {
        const std::string path = std::string("download/data-fix/") + segment + "/kordavo.Tovi.zip";
        EXPECT_NE(ReadBytes(Archive(segment)), before.at(path));
        EXPECT_TRUE(OpensslVerifies(public_, path, Archive(segment))) << segment;
        // The detached signature covers a fixed line, the server path on a line of its own and
        // then the complete archive with the block inside it. It therefore has to be made after
        // the archive is signed.
        EXPECT_EQ(RunCommand("{ printf 'KordavoFix archive signature 1\\n%s\\n' " + path + "; cat " + Q(Archive(segment)) +
                             "; } | openssl dgst -sha256 -verify " + Q(public_) + " -signature " +
                             Q(Archive(segment).string() + ".sig"))
                      .status,
                  0)
            << segment;
    }
    EXPECT_EQ(Fixpack("check --public-key " + Q(public_) + " --absent Mernal,Quessa " + Q(www_)).status, 0);
    ASSERT_EQ(Fixpack(rebuild + " --sign-key " + Q(private_)).status, 0);
    for (const char* segment : {"v2", "v3"}) EXPECT_FALSE(fs::exists(Archive(segment).string() + ".sig")) << segment;
    // Signed archives removed by the maker: an unsigned tree, as asked.
    for (const char* segment : {"v2", "v3"}) fs::remove(Archive(segment));
    // With the signed archives gone there is no signature to lose, so the build without a key is
    // allowed.
    EXPECT_EQ(Fixpack(rebuild).status, 0);
}

// A folder of the tree that refuses new entries, even to root (chattr +i), or read-only otherwise.
class Unwritable {
public:
    explicit Unwritable(fs::path folder) : folder_(std::move(folder)) {
        // Permission bits do not stop root, so root needs the immutable attribute instead. folder_
        // is used because the parameter has been moved from, and root_ must be set before ok_ is
        // worked out from it.
        root_ = geteuid() == 0;
        ok_ = root_ ? RunCommand("chattr +i " + Q(folder_)).status == 0 : chmod(folder_.c_str(), 0555) == 0;
    }
    // Has to undo the change, or the tree could not be rebuilt afterwards nor the scratch folder
    // deleted. chmod sets 0755, whatever mode the folder had.
    ~Unwritable() {
        if (root_) RunCommand("chattr -i " + Q(folder_));
        else chmod(folder_.c_str(), 0755);
    }
    bool ok() const { return ok_; }

private:
    fs::path folder_;
    bool root_ = false, ok_ = false;
};

TEST_F(FixpackSigning, AFailureWhilePuttingFilesInPlaceLeavesTheOldTree) {
    const fs::path other = dir_.path() / "mernal.exe";
    WriteBytes(other, WindowsProgram() + "mernal");
    // Edition options belong to the --edition before them. The string ends inside Mernal's, so the
    // --v3 appended for the rebuild adds an archive for Mernal that the old tree does not have.
    const std::string tree = " --out " + Q(www_) + " --sign-key " + Q(private_) + " --edition Tovi --v2 " + Q(exe_) +
                             " --v3 " + Q(exe_) + " --edition Mernal --v2 " + Q(other);
    ASSERT_EQ(Fixpack("build" + tree).status, 0);
    const auto before = Snapshot(www_);
    WriteBytes(exe_, WindowsProgram() + "a newer fix");
    WriteBytes(other, WindowsProgram() + "a newer mernal");
    // Tovi's v2 archive goes in first, then its v3 archive fails: the v2 archive must go back.
    const std::string rebuild = "build" + tree + " --v3 " + Q(other);
    {
        // The inner block bounds the lock: its destructor makes the folder writable again before
        // the snapshot is compared and the control rebuild runs.
        Unwritable v3(www_ / "download/data-fix/v3");
        if (!v3.ok()) GTEST_SKIP() << "cannot make a folder unwritable here";
        const CommandResult r = Fixpack(rebuild);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find("v3/kordavo.Tovi.zip: cannot put the new file in place"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("the tree is as it was"), std::string::npos) << r.output;
    }
    // Equality over the whole tree shows that v2 went back to its old bytes and that no
    // half-placed or temporary file stayed behind.
    EXPECT_EQ(Snapshot(www_), before);
    // Control: the same rebuild, once it can write, replaces every archive.
    const CommandResult r = Fixpack(rebuild);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(ReadBytes(Archive("v2")), before.at("download/data-fix/v2/kordavo.Tovi.zip"));
    EXPECT_EQ(Fixpack("check --public-key " + Q(public_) + " --absent Quessa " + Q(www_)).status, 0);
}

TEST_F(FixpackSigning, RefusedKeys) {
    const fs::path p384 = dir_.path() / "p384.pem";
    ASSERT_EQ(RunCommand("openssl ecparam -name secp384r1 -genkey -noout | openssl pkey -out " + Q(p384)).status, 0);
    const CommandResult wrongCurve = Fixpack("build --out " + Q(www_) + " --sign-key " + Q(p384) +
                                             " --edition Tovi --v2 " + Q(exe_));
    EXPECT_EQ(wrongCurve.status, 2);
    EXPECT_NE(wrongCurve.output.find("not an EC P-256 key"), std::string::npos) << wrongCurve.output;
    EXPECT_FALSE(fs::exists(www_ / "download"));
    // exe_ is not an archive, yet the output has to name the key: a bad key file stops the check
    // whatever the target is.
    const CommandResult privateAsPublic = Fixpack("check --public-key " + Q(private_) + " " + Q(exe_));
    EXPECT_EQ(privateAsPublic.status, 2);
    EXPECT_NE(privateAsPublic.output.find("holds a private key"), std::string::npos) << privateAsPublic.output;
}

}  // namespace

// A rebuild of unchanged inputs changes no byte of any published file: the published signature is
// kept when it is the key's over the same bytes; anything else gets a new one.
TEST_F(FixpackSigning, ARebuildOfUnchangedInputsChangesNoByte) {
    const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
    const fs::path other = dir_.path() / "other-private.pem", otherPublic = dir_.path() / "other-public.pem";
    ASSERT_EQ(Fixpack("keygen --private " + Q(other) + " --public " + Q(otherPublic)).status, 0);
    const fs::path sig = Archive("v2").string() + ".sig";
    // The first build in a pass uses the maker's key and the fixed time, the second uses the
    // values here; same says whether the second must leave the files untouched. The other time is
    // 100 seconds later, well beyond the 2-second steps of a ZIP entry's time.
    struct Rebuild {
        const char* what;
        fs::path key, publicKey;
        std::string environment;
        bool same;
    } rebuilds[] = {
        {"the same inputs", private_, public_, epoch, true},
        {"another time in the entries", private_, public_, "SOURCE_DATE_EPOCH=1700000100", false},
        {"another key", other, otherPublic, epoch, false},  // control: the published signature is not this key's
    };
    for (const Rebuild& r : rebuilds) {
        // Brings the tree back to the same starting state, since the pass before may have left it
        // with another time or another key.
        Tree("--sign-key " + Q(private_) + " --sig-beside", epoch);
        const std::string archive = ReadBytes(Archive("v2")), detached = ReadBytes(sig);
        // Equal bytes could also come from writing the same file again; an unchanged time shows
        // that it was left in place.
        const auto time = fs::last_write_time(Archive("v2"));
        Tree("--sign-key " + Q(r.key) + " --sig-beside", r.environment);
        // ECDSA signing commonly draws a random number, so a signature made anew would usually
        // differ even over equal bytes. Equality here rests on keeping the old one.
        EXPECT_EQ(ReadBytes(Archive("v2")) == archive, r.same) << r.what;
        EXPECT_EQ(ReadBytes(sig) == detached, r.same) << r.what;
        if (r.same) EXPECT_EQ(fs::last_write_time(Archive("v2")), time) << r.what;
        // Whatever was kept or made anew verifies for its own address.
        EXPECT_TRUE(OpensslVerifies(r.publicKey, "download/data-fix/v2/kordavo.Tovi.zip", Archive("v2"))) << r.what;
    }
}
