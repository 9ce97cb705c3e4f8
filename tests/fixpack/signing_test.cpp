// Archive signatures as a maker makes them: fixpack's key pair, its signatures and its check,
// against the openssl command line on both sides.
#include "support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

using namespace fixpacktest;

CommandResult Fixpack(const std::string& args, const std::string& environment = "") {
    return RunCommand(environment + " " FIXPACK_EXE " " + args);
}

std::string Q(const fs::path& path) { return "'" + path.string() + "'"; }

// The README's recipe: does openssl itself accept signature for the archive at serverPath?
bool OpensslVerifies(const fs::path& publicKey, const std::string& serverPath, const fs::path& archive,
                     const fs::path& signature) {
    return RunCommand("(printf 'KordavoFix archive signature 1\\n%s\\n' " + serverPath + "; cat " + Q(archive) +
                      ") | openssl dgst -sha256 -verify " + Q(publicKey) + " -signature " + Q(signature))
               .status == 0;
}

void OpensslSign(const fs::path& privateKey, const std::string& serverPath, const fs::path& archive) {
    ASSERT_EQ(RunCommand("(printf 'KordavoFix archive signature 1\\n%s\\n' " + serverPath + "; cat " + Q(archive) +
                         ") | openssl dgst -sha256 -sign " + Q(privateKey) + " -out " + Q(archive.string() + ".sig"))
                  .status,
              0);
}

class FixpackSigning : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(exe_, WindowsProgram());
        const CommandResult made = Fixpack("keygen --private " + Q(private_) + " --public " + Q(public_));
        ASSERT_EQ(made.status, 0) << made.output;
        keygenOutput_ = made.output;
    }
    std::string Tree(const std::string& signing, const std::string& environment = "") {
        const CommandResult built =
            Fixpack("build --out " + Q(www_) + " " + signing + " --edition Tovi --v2 " + Q(exe_) + " --v3 " + Q(exe_),
                    environment);
        EXPECT_EQ(built.status, 0) << built.output;
        return built.output;
    }
    fs::path Archive(const char* segment) const { return www_ / "download" / "data-fix" / segment / "kordavo.Tovi.zip"; }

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
    struct Source {
        const char* what;
        std::string args, environment;
    } sources[] = {
        {"file", "--sign-key " + Q(private_), ""},
        {"descriptor", "--sign-key-fd 3 3<" + Q(private_), ""},
        {"environment", "", "FIXPACK_SIGN_KEY=\"$(cat " + Q(private_) + ")\""},
    };
    for (const Source& s : sources) {
        fs::remove_all(www_);
        EXPECT_NE(Tree(s.args, s.environment).find("each archive with its signature"), std::string::npos) << s.what;
        for (const char* segment : {"v2", "v3"}) {
            const std::string path = std::string("download/data-fix/") + segment + "/kordavo.Tovi.zip";
            EXPECT_TRUE(OpensslVerifies(public_, path, Archive(segment), Archive(segment).string() + ".sig"))
                << s.what << " " << segment;
        }
        const CommandResult checked = Fixpack("check --public-key " + Q(public_) + " " + Q(www_));
        EXPECT_EQ(checked.status, 0) << s.what << "\n" << checked.output;
        EXPECT_EQ(checked.output.find(".sig: the tool never asks"), std::string::npos) << checked.output;
    }
}

TEST_F(FixpackSigning, CheckRefusesWhatTheToolRefusesWithItsMessage) {
    Tree("--sign-key " + Q(private_));
    const fs::path v2 = Archive("v2"), v3 = Archive("v3");
    const fs::path stranger = dir_.path() / "stranger.pem";
    ASSERT_EQ(RunCommand("openssl ecparam -name prime256v1 -genkey -noout -out " + Q(stranger)).status, 0);
    const std::string original = ReadBytes(v2), signature = ReadBytes(v2.string() + ".sig");
    const std::string message =
        "message: \"Error verifying the fix archive's signature: https://<host>/download/data-fix/v2/kordavo.Tovi.zip.\"";

    struct Case {
        const char* what;
        std::function<void()> make;
        bool verifies;
    } cases[] = {
        {"as built", [] {}, true},
        {"signed by openssl", [&] { OpensslSign(private_, "download/data-fix/v2/kordavo.Tovi.zip", v2); }, true},
        {"missing", [&] { fs::remove(v2.string() + ".sig"); }, false},
        {"for the other version line", [&] { fs::copy_file(v3.string() + ".sig", v2.string() + ".sig", fs::copy_options::overwrite_existing); }, false},
        {"by another key", [&] { OpensslSign(stranger, "download/data-fix/v2/kordavo.Tovi.zip", v2); }, false},
        {"over a changed byte", [&] { std::string b = original; b[b.size() - 30] ^= 1; WriteBytes(v2, b); }, false},
        {"with a trailing byte", [&] { WriteBytes(v2.string() + ".sig", signature + std::string(1, '\0')); }, false},
    };
    for (const Case& c : cases) {
        WriteBytes(v2, original);
        WriteBytes(v2.string() + ".sig", signature);
        c.make();
        for (const fs::path& target : {www_, v2}) {
            const CommandResult checked = Fixpack("check --public-key " + Q(public_) + " " + Q(target));
            EXPECT_EQ(checked.status, c.verifies ? 0 : 1) << c.what << "\n" << checked.output;
            EXPECT_EQ(checked.output.find(message) != std::string::npos, !c.verifies) << c.what << "\n" << checked.output;
        }
    }
    // Without --public-key, check says nothing about signatures.
    fs::remove(v2.string() + ".sig");
    EXPECT_EQ(Fixpack("check " + Q(www_)).status, 0);
}

TEST_F(FixpackSigning, RefusedKeys) {
    const fs::path p384 = dir_.path() / "p384.pem";
    ASSERT_EQ(RunCommand("openssl ecparam -name secp384r1 -genkey -noout | openssl pkey -out " + Q(p384)).status, 0);
    const CommandResult wrongCurve = Fixpack("build --out " + Q(www_) + " --sign-key " + Q(p384) +
                                             " --edition Tovi --v2 " + Q(exe_));
    EXPECT_EQ(wrongCurve.status, 2);
    EXPECT_NE(wrongCurve.output.find("not an EC P-256 key"), std::string::npos) << wrongCurve.output;
    EXPECT_FALSE(fs::exists(www_ / "download"));
    const CommandResult privateAsPublic = Fixpack("check --public-key " + Q(private_) + " " + Q(exe_));
    EXPECT_EQ(privateAsPublic.status, 2);
    EXPECT_NE(privateAsPublic.output.find("holds a private key"), std::string::npos) << privateAsPublic.output;
}

}  // namespace
