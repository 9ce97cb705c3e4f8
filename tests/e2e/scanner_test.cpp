// Another program holding the files of a repair for a while, as on-access scanners and indexers do:
// a brief hold is waited out and the repair succeeds on the first press; one past the wait fails with
// the system's words. Either way the installed exe is whole and nothing is left beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_driver.h"
#include "common/bytes.h"
#include "common/utf8.h"
#include "common/zip_builder.h"
#include "tool_run.h"
#include "ufix_ids.h"
#include "win/system_error.h"

namespace fs = std::filesystem;

namespace {

using fixtest::ReadBytes;
using fixtest::Utf8;
using fixtest::WriteBytes;

// The holder program (FIX_HOLDER), killed at the end; its log tells what it held.
class Holder {
public:
    Holder(const fs::path& log, const std::wstring& args) : log_(log) {
        const std::wstring exe = e2e::PathFromEnv("FIX_HOLDER");
        std::wstring command = L"\"" + exe + L"\" \"" + log.wstring() + L"\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (exe.empty() ||
            !CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi_))
            return;
        // Its first look at the folder comes before the tool starts.
        for (int i = 0; i < 1000 && Log().find(" ready ") == std::string::npos; ++i) Sleep(10);
    }
    ~Holder() { Stop(); }
    bool Ready() const { return Log().find(" ready ") != std::string::npos; }
    void Stop() {
        if (!pi_.hProcess) return;
        TerminateProcess(pi_.hProcess, 1);
        WaitForSingleObject(pi_.hProcess, 10000);
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
        pi_ = {};
    }
    std::string Log() const {
        std::ifstream in(log_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int Holds() const {
        const std::string log = Log();
        int n = 0;
        for (size_t at = 0; (at = log.find(" held ", at)) != std::string::npos; ++at) ++n;
        return n;
    }

private:
    fs::path log_;
    PROCESS_INFORMATION pi_{};
};

class Scanner : public e2e::ToolRun {
protected:
    static std::vector<std::wstring> LeftBeside(const std::wstring& exe) {
        std::vector<std::wstring> left;
        for (const auto& e : fs::directory_iterator(fs::path(exe).parent_path()))
            if (e.path() != fs::path(exe)) left.push_back(e.path().filename().wstring());
        return left;
    }
};

enum class Watch {
    kNewBesideInstalled,      // each new file in the installed exe's folder
    kInstalledOnItsFolder,    // the installed exe, on each change in its folder
    kInstalledOnWorkFolder,   // the installed exe, once the work folder appears under TMP
    kNewInWorkFolder,         // each new file under TMP
    kFolderOnWorkFolder,      // the installed exe's folder itself, once the work folder appears under TMP
};
constexpr int kForever = -1;

TEST_F(Scanner, HoldsWithinTheWaitAreWaitedOutLongerOnesFailWithTheSystemsWords) {
    // Large enough that its new file lives long enough beside the old one for a scanner to see it.
    const std::string fixed = fixtest::WindowsProgram(4u << 20) + "fixed Tovi";
    WriteBytes(serveRoot_ / L"v2" / L"kordavo.Tovi.zip", ziptest::BuildZip({{.name = "kordavo.Tovi.exe", .data = fixed}}));
    // Wine replaces no file that any process holds open, whatever that process shares.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    struct Row {
        const char* what;
        Watch watch;
        bool polite;    // shares writing and deleting too
        int holdMs;
        DWORD failure;  // the error the run ends with; 0: it repairs
        bool once = false;  // held on the first change only
    };
    const Row rows[] = {
        {"new files beside the exe, 0.5 s", Watch::kNewBesideInstalled, false, 500, 0},
        // The tool's own new file is never free for anyone to take before it is the installed exe.
        {"new files beside the exe, forever", Watch::kNewBesideInstalled, false, kForever, 0},
        {"the exe on changes in its folder, polite, 2 s", Watch::kInstalledOnItsFolder, true, 2000, 0},
        {"the exe on changes in its folder, polite, forever", Watch::kInstalledOnItsFolder, true, kForever,
         wine ? static_cast<DWORD>(ERROR_SHARING_VIOLATION) : 0},
        // Once: holds that follow one another on every change could add up past the wait on a slow machine.
        {"the exe from the work folder's start, once, 2 s", Watch::kInstalledOnWorkFolder, false, 2000, 0, true},
        // Past the wait by far, so that the run meets it on any machine that repairs within the bound below.
        {"the exe from before the click, 20 s", Watch::kInstalledOnWorkFolder, false, 20000, ERROR_SHARING_VIOLATION},
        {"the exe from before the click, forever", Watch::kInstalledOnWorkFolder, false, kForever, ERROR_SHARING_VIOLATION},
        {"new files of the work folder, forever", Watch::kNewInWorkFolder, false, kForever, 0},
        // A backup agent's walk holding the install folder sharing read only: once failed at once.
        {"the install folder from the work folder's start, 2 s", Watch::kFolderOnWorkFolder, false, 2000, 0},
    };
    int index = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const fs::path& old : WorkFolders()) fs::remove_all(old);
        // A folder of its own: what an earlier row left beside its exe stays there.
        const std::wstring tovi = InstallInto(L"Kordavo-" + std::to_wstring(index), 0, L"edition_v4.exe");
        const std::string installed = ReadBytes(tovi);
        const std::wstring folder = fs::path(tovi).parent_path().wstring();
        const std::wstring how = std::wstring(r.polite ? L"all " : L"read ") +
                                 (r.holdMs == kForever ? L"forever" : std::to_wstring(r.holdMs)) + (r.once ? L" once" : L"");
        std::wstring args;
        switch (r.watch) {
            case Watch::kNewBesideInstalled: args = L"new \"" + folder + L"\" " + how; break;
            case Watch::kInstalledOnItsFolder: args = L"touch \"" + folder + L"\" \"" + tovi + L"\" " + how; break;
            case Watch::kInstalledOnWorkFolder: args = L"touch \"" + tmp_ + L"\" \"" + tovi + L"\" " + how; break;
            case Watch::kNewInWorkFolder: args = L"new \"" + tmp_ + L"\" " + how; break;
            case Watch::kFolderOnWorkFolder: args = L"touch \"" + tmp_ + L"\" \"" + folder + L"\" " + how; break;
        }
        Holder holder(temp_.path() / ("holder-" + std::to_string(index++) + ".log"), args);
        ASSERT_TRUE(holder.Ready()) << "the holder did not start (FIX_HOLDER)";
        if (r.failure) {
            // A hold past the wait gives the same outcome whenever it began: taken before the click, so the
            // row does not race the tool (a fast run was done before the holder saw its folder change).
            const fs::path poke = fs::path(r.watch == Watch::kInstalledOnItsFolder ? folder : tmp_) / L"holder-poke.tmp";
            WriteBytes(poke, "poke");
            for (int i = 0; i < 3000 && holder.Holds() == 0; ++i) Sleep(10);
            fs::remove(poke);
            ASSERT_EQ(holder.Holds(), 1) << holder.Log();
        }

        e2e::App app;
        const ULONGLONG clicked = GetTickCount64();
        app.ClickControl(idBtDalej);
        const std::wstring box = NextBox(app);
        const double seconds = (GetTickCount64() - clicked) / 1000.0;
        const std::vector<fs::path> work = WorkFolders();
        ASSERT_EQ(work.size(), 1u);
        if (!r.failure) {
            EXPECT_EQ(Utf8(box), Utf8(e2e::SuccessBox({L"Tovi"})))
                << holder.Log();
            EXPECT_TRUE(ReadBytes(tovi) == fixed);
        } else {
            // The installed program by its path: the one the user knows is in use.
            EXPECT_EQ(Utf8(box), Utf8(fix::win::SystemMessage(r.failure) + L"\r\n[" + tovi + L"]."))
                << holder.Log();
            EXPECT_TRUE(ReadBytes(tovi) == installed);
            EXPECT_GE(seconds, 4.5) << "the hold was not waited out";
        }
        // Bounded: one step's wait and the run's own few seconds.
        EXPECT_LT(seconds, 15.0);
        EXPECT_EQ(app.WaitForDialog(1000), nullptr) << "a second box";
        app.ClickControl(idBtAnuluj);
        EXPECT_TRUE(app.WaitForExit(10000));
        holder.Stop();
        std::string left;
        for (const std::wstring& name : LeftBeside(tovi)) left += Utf8(name) + " ";
        EXPECT_EQ(left, "") << holder.Log();
        std::printf("[ scanner  ] %-52s %5.1f s, %d hold(s)\n", r.what, seconds, holder.Holds());
    }
}

}  // namespace
