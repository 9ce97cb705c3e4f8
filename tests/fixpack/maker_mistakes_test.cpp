// Mistakes a maker makes with fixpack: what it answers, its exit status, and the tree it leaves.
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using namespace fixpacktest;

std::string Q(const std::string& text) { return "'" + text + "'"; }
std::string Q(const fs::path& path) { return Q(path.string()); }

CommandResult Fixpack(const std::string& args) { return RunCommand(FIXPACK_EXE " " + args); }

// Every path below the folder, relative to it: the tree and what lies beside it.
std::vector<std::string> Listing(const fs::path& root) {
    std::vector<std::string> names;
    if (!fs::exists(root)) return names;
    for (const auto& e : fs::recursive_directory_iterator(root)) names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

class MakerMistakes : public testing::Test {
protected:
    void SetUp() override {
        WriteBytes(dir_.path() / "in" / "tovi.exe", WindowsProgram(20'000));
        ASSERT_EQ(RunCommand("openssl ecparam -name prime256v1 -genkey -noout | openssl pkey -out " +
                             Q(dir_.path() / "in" / "key.pem")).status, 0);
        keyPem_ = ReadBytes(dir_.path() / "in" / "key.pem");
        // The first line of the key's body: in the output, only a leak can put it there.
        const size_t body = keyPem_.find('\n') + 1;
        keyLine_ = keyPem_.substr(body, keyPem_.find('\n', body) - body);
        ASSERT_GT(keyLine_.size(), 40u);
    }

public:
    fs::path Out() const { return dir_.path() / "site" / "www"; }
    std::string Exe() const { return Q(dir_.path() / "in" / "tovi.exe"); }
    std::string Tree() const { return " --out " + Q(Out()) + " --edition Tovi --v2 " + Exe(); }

protected:

    TempFolder dir_;
    std::string keyPem_, keyLine_;
};

struct Mistake {
    std::string what;
    std::function<std::string(const MakerMistakes&)> args;
    int status;
    std::string says;
    std::vector<std::string> after = {};  // the listing of site/, the tree's folder, afterwards
};

TEST_F(MakerMistakes, KeyMaterialAsAnArgumentIsNeverPrinted) {
    const std::string key = keyPem_;
    const std::string longName(5000, 'k');
    const std::vector<Mistake> mistakes = {
        {"--sign-key with the PEM text", [&](auto& t) { return "build --sign-key " + Q(key) + t.Tree(); }, 2,
         "fixpack: --sign-key takes the name of a file, and its value looks like key material"},
        {"--sign-key-fd with the PEM text", [&](auto& t) { return "build --sign-key-fd " + Q(key) + t.Tree(); }, 2,
         "--sign-key-fd N (a file descriptor open on the key file)"},
        {"--sign-key with the key's body only", [&](auto& t) { return "build --sign-key " + Q(key.substr(28)) + t.Tree(); }, 2,
         "Pass the key in a file: --sign-key FILE, or the PEM text in FIXPACK_SIGN_KEY"},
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

}  // namespace
