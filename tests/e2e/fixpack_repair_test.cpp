// The fix-archive kit against the real exe: the tool repairs from a tree fixpack built, and the
// messages fixpack predicts are the ones the tool shows.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app_driver.h"
#include "tool_run.h"
#include "common/bytes.h"
#include "common/fixture_server.h"
#include "common/temp_folder.h"
#include "common/utf8.h"
#include "common/hostile_zips.h"
#include "common/zip_builder.h"
#include "core/editions.h"
#include "core/utf8.h"
#include "ufix_ids.h"

namespace fs = std::filesystem;

namespace {

using fix::kEditions;
using fixtest::ReadBytes;
using fixtest::Utf8;
using fixtest::WriteBytes;

// What each edition in kEditions is installed from: 3.0, 2.9 and 4.0, so Tovi's archive comes
// from v3, the others' from v2.
const wchar_t* const kFixtures[] = {L"edition_v3.exe", L"edition_v2_9.exe", L"edition_v4.exe"};
static_assert(std::size(kFixtures) == std::size(kEditions));

const wchar_t kWorkPlaceholder[] = L"%TMP%\\vmFix-XXXXXXXXXXXX\\";

// fixpack.exe (FIX_FIXPACK, a Unix path) run with the arguments; its exit status and output.
struct Ran {
    DWORD status = 0xFFFFFFFF;
    std::string output;
};
Ran RunFixpack(const std::wstring& args) {
    std::wstring exe = e2e::PathFromEnv("FIX_FIXPACK");
    if (exe.empty()) exe = L"fixpack.exe";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    Ran ran;
    if (!CreatePipe(&read, &write, &inherit, 0)) return ran;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{sizeof si};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = write;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring command = L"\"" + exe + L"\" " + args;
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &si, &pi);
    CloseHandle(write);
    if (started) {
        char buffer[4096];
        for (DWORD got; ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0;) ran.output.append(buffer, got);
        WaitForSingleObject(pi.hProcess, 60000);
        GetExitCodeProcess(pi.hProcess, &ran.status);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(read);
    return ran;
}

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// The box text fixpack quotes after "message:": its lines (each further one indented under the first)
// joined by the box's CR LF, up to the quote that ends a line.
std::wstring PredictedMessage(std::string output) {
    // fixpack.exe ends its lines as Windows programs do.
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    const size_t line = output.find("message: \"");
    if (line == std::string::npos) return L"<no message in fixpack's output>";
    const size_t end = output.find("\"\n", line + 10);
    if (end == std::string::npos) return L"<no end to the message in fixpack's output>";
    // The box's line breaks stand as one sign on the line.
    const std::string lineBreak = "\u23CE";
    std::string text;
    for (size_t i = line + 10; i < end; ++i) {
        if (output.compare(i, lineBreak.size(), lineBreak) == 0) {
            text += "\r\n";
            i += lineBreak.size() - 1;
        } else {
            text.push_back(output[i]);
        }
    }
    return fix::DecodeUtf8(text);
}

class FixpackRun : public e2e::ToolRun {
protected:
    void SetUp() override {
        ToolRun::SetUp();
        root_ = fixtest::FixtureServer::Get().serveRoot;
    }

    // All editions in one folder, each from its fixture in kFixtures.
    std::wstring Install(size_t edition) { return InstallInto(L"Kordavo", edition, kFixtures[edition]); }

    std::wstring WorkFolder() const {
        const std::vector<fs::path> found = WorkFolders();
        return found.empty() ? L"<no work folder>" : found.front().wstring() + L"\\";
    }

    std::wstring root_;  // the served folder, which fixpack's tree goes into
};

TEST_F(FixpackRun, TheToolRepairsEveryEditionFromTheTreeFixpackBuilt) {
    const std::wstring fixed = FixtureExe(L"edition_fixed.exe");
    const fs::path extras = fs::path(temp_.path()) / L"dane";
    fs::create_directories(extras);
    WriteBytes(extras / L"zmiany.txt", std::string(70000, 'z'));
    std::wstring args = L"build --out " + Quoted(root_);
    for (const fix::Edition& e : kEditions)
        args += L" --edition " + std::wstring(e.name) + L" --v2 " + Quoted(fixed) + L" --v3 " + Quoted(fixed) +
                L" --extra " + Quoted(extras.wstring());
    const Ran built = RunFixpack(args);
    ASSERT_EQ(built.status, 0u) << built.output;

    std::vector<std::wstring> installed;
    for (size_t i = 0; i < std::size(kEditions); ++i) installed.push_back(Install(i));
    e2e::App app;
    app.ClickControl(idBtDalej);
    EXPECT_EQ(NextBox(app), e2e::SuccessBox({L"Quessa", L"Mernal", L"Tovi"}));
    for (const std::wstring& exe : installed) EXPECT_TRUE(ReadBytes(exe) == ReadBytes(fixed)) << Utf8(exe);
    EXPECT_EQ(fs::file_size(WorkFolder() + L"dane\\zmiany.txt"), 70000u);
}

// fixpack.exe signs through CNG with a key openssl made; the build that pins its public half repairs
// from what it signed, and refuses it once one byte of the signed content changed.
TEST_F(FixpackRun, TheToolPinningKeysRepairsFromWhatFixpackExeSigned) {
    const std::wstring pinnedExe = e2e::PathFromEnv("FIX_PINNED_EXE");
    const fs::path keys = e2e::PathFromEnv("FIX_SIGNED_ARCHIVES");
    ASSERT_FALSE(pinnedExe.empty() || keys.empty()) << "FIX_PINNED_EXE and FIX_SIGNED_ARCHIVES must be set";
    const std::wstring fixed = FixtureExe(L"edition_fixed.exe");
    std::wstring args = L"build --out " + Quoted(root_) + L" --sign-key " + Quoted((keys / L"first.key").wstring());
    for (const fix::Edition& e : kEditions)
        args += L" --edition " + std::wstring(e.name) + L" --v2 " + Quoted(fixed) + L" --v3 " + Quoted(fixed);
    const Ran built = RunFixpack(args);
    ASSERT_EQ(built.status, 0u) << built.output;
    EXPECT_NE(built.output.find("each archive signed"), std::string::npos) << built.output;
    const Ran checked = RunFixpack(L"check --public-key " + Quoted((keys / L"pinned.pem").wstring()) + L" " + Quoted(root_));
    EXPECT_EQ(checked.status, 0u) << checked.output;

    std::vector<std::wstring> installed;
    for (size_t i = 0; i < std::size(kEditions); ++i) installed.push_back(Install(i));
    {
        e2e::App app(pinnedExe);
        app.ClickControl(idBtDalej);
        EXPECT_EQ(NextBox(app), e2e::SuccessBox({L"Quessa", L"Mernal", L"Tovi"}));
    }
    for (const std::wstring& exe : installed) EXPECT_TRUE(ReadBytes(exe) == ReadBytes(fixed)) << Utf8(exe);

    // Control: the same tree with one byte of Tovi's archive changed is refused, by the tool and by check.
    const fs::path tovi = fs::path(root_) / L"download" / L"data-fix" / L"v3" / L"kordavo.Tovi.zip";
    std::string bytes = ReadBytes(tovi);
    bytes[40] ^= 1;
    WriteBytes(tovi, bytes);
    const Ran refused = RunFixpack(L"check --public-key " + Quoted((keys / L"pinned.pem").wstring()) + L" " + Quoted(root_));
    EXPECT_EQ(refused.status, 1u) << refused.output;
    std::wstring predicted = PredictedMessage(refused.output);
    const size_t host = predicted.find(L"<host>");
    ASSERT_NE(host, std::wstring::npos) << refused.output;
    predicted.replace(host, 6, FIX_DOWNLOAD_HOST);
    for (const auto& e : fs::directory_iterator(tmp_)) fs::remove_all(e.path());
    installed.clear();
    for (size_t i = 0; i < std::size(kEditions); ++i) Install(i);
    e2e::App app(pinnedExe);
    app.ClickControl(idBtDalej);
    EXPECT_EQ(Utf8(NextBox(app)), Utf8(predicted)) << refused.output;
}

TEST_F(FixpackRun, FixpackPredictsTheToolsOwnMessage) {
    const std::string exe = ReadBytes(FixtureExe(L"edition_fixed.exe"));
    struct Case {
        const char* what;
        std::vector<ziptest::Entry> entries;
    };
    const Case cases[] = {
        {"path escape", {{.name = "kordavo.Tovi.exe", .data = exe}, {.name = "../../evil.txt", .data = "x"}}},
        {"no executable at the top", {{.name = "bin/kordavo.Tovi.exe", .data = exe}}},
        {"unsupported method", {{.name = "kordavo.Tovi.exe", .data = exe, .method = 12, .stored = "xyz"}}},
        {"an empty executable", {{.name = "kordavo.Tovi.exe", .data = ""}}},
        {"a text executable", {{.name = "kordavo.Tovi.exe", .data = "not a program"}}},
    };
    std::vector<std::pair<std::string, std::string>> archives;
    for (const Case& c : cases) archives.emplace_back(c.what, ziptest::BuildZip(c.entries));
    // What other readers unpack otherwise: refused with the box fixpack quotes, the program untouched.
    for (const ziptest::Hostile& h : ziptest::HostileArchives()) archives.emplace_back(h.what, h.archive);
    for (const auto& [what, zip] : archives) {
        const Case c{what.c_str(), {}};
        const fs::path archive = fs::path(root_) / L"download" / L"data-fix" / L"v3" / L"kordavo.Tovi.zip";
        fs::create_directories(archive.parent_path());
        WriteBytes(archive, zip);
        const Ran checked = RunFixpack(L"check " + Quoted(archive.wstring()));
        EXPECT_EQ(checked.status, 1u) << c.what << "\n" << checked.output;
        const std::wstring predicted = PredictedMessage(checked.output);

        for (const auto& e : fs::directory_iterator(tmp_)) fs::remove_all(e.path());
        const std::wstring installed = Install(0);
        const std::string before = ReadBytes(installed);
        {
            e2e::App app;
            app.ClickControl(idBtDalej);
            const std::wstring shown = NextBox(app);
            std::wstring expected = predicted;
            const size_t at = expected.find(kWorkPlaceholder);
            if (at != std::wstring::npos) expected.replace(at, std::wcslen(kWorkPlaceholder), WorkFolder());
            EXPECT_EQ(Utf8(shown), Utf8(expected)) << c.what << "\n" << checked.output;
        }
        EXPECT_TRUE(ReadBytes(installed) == before) << c.what;
    }
}

}  // namespace
