// Benchmarks of the repair under Wine, with a real TFfix window in this process:
//   wine_bench repair <runs> [<public key>]   every edition's download, unpacking and copy; with
//                                             the PEM of the key that signed the archives, also what
//                                             a build pinning it adds: the .sig download and the check
//   wine_bench progress <runs>                what the progress bar costs both transfers
//   wine_bench bar <runs>                     what each system call of one bar move costs, and the
//                                             move against its floors
//   wine_bench swap <runs>                    the copy's swap of a 4.5 MB exe against its floor: the same
//                                             bytes copied to a new file, flushed, one rename over the target
//   wine_bench startup <runs> <exe> <floor>... process start to an idle, visible window: the exe against
//                                             a ladder of floors, from the bare window to the richest
//   wine_bench small <runs> <archive>...      archives of many small entries unpacked by the tool's code
//                                             into a held work folder against a plain Win32 loop
//   wine_bench slow <runs> <path>...          downloads from a slow server (paths on the fixture server,
//                                             with ?rate=): the bar's value at each second
// Prints medians; asserts nothing about time. bench/wine/run.sh prepares the server and archives.
#include <windows.h>
#include <uxtheme.h>
#include <vssym32.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/archive_signature.h"
#include "core/editions.h"
#include "common/download_to_path.h"
#include "common/temp_folder.h"
#include "core/error.h"
#include "core/path_safety.h"
#include "core/zip_format.h"
#include "ufix.h"
#include "ui/application.h"
#include "base/com.h"
#include "win/archive_signature.h"
#include "win/download.h"
#include "base/cng_handle.h"
#include "base/handle.h"
#include "base/read_at.h"
#include "base/theme_handle.h"
#include "win/repair_run.h"
#include "win/file_copy.h"
#include "win/work_folder.h"
#include "win/zip_extract.h"
#include "plain_inflate.h"

namespace {

std::string Narrow(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The benchmark's own failures, apart from the tool's: it stops and says why.
[[noreturn]] void Stop(const std::wstring& why) { throw std::runtime_error(Narrow(why)); }

// Output goes to a file, and a run that hangs should still leave what it measured.
template <typename... Args>
void Print(const char* format, Args... args) {
    std::printf(format, args...);
    std::fflush(stdout);
}

double Now() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

struct Stats {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    double Median() const {
        if (values.empty()) return 0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double Min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double Max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

void PrintRow(const char* name, const Stats& s, double megabytes = 0) {
    Print("  %-44s %9.3f %9.3f %9.3f", name, s.Median(), s.Min(), s.Max());
    if (megabytes > 0 && s.Median() > 0) Print("  %7.1f MB/s", megabytes / s.Median());
    Print("\n");
}

void PrintHeader() { Print("  %-44s %9s %9s %9s\n", "", "median s", "min s", "max s"); }

// The loop is not running while we measure; let the window catch up between measurements,
// as it would between two of the tool's steps.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

double Megabytes(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

void RemoveTree(const std::wstring& path) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path), ignored);
}

std::wstring MakeFolder(const std::wstring& path) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        Stop(L"cannot create " + path);
    return path + L"\\";
}

// A private folder under %TEMP%, where the tool itself unpacks.
class WorkFolder {
public:
    std::wstring Sub(const std::wstring& name) const { return MakeFolder(root_ / name); }

private:
    fixtest::TempFolder root_{"kordavo-bench"};
};

// The tool's window, created and shown as the tool does, so that every repaint really draws.
class Window {
public:
    Window() {
        ui::application.Initialize();
        ui::application.CreateForm(form);
        Ffix = &form;
        form.Show();
        Pump();
    }
    ~Window() { Ffix = nullptr; }
    const fix::base::ComApartment com;  // before the form, which it outlives
    TFfix form;
};

// A failed download would stop in the tool's modal error box; check every archive first, quietly.
void CheckArchivesServed(const std::wstring& folder) {
    for (const auto& e : fix::kEditions) {
        std::wstring file = folder + L"check.zip";
        auto result = fixtest::DownloadUrlToPath(e.address, file, {});
        uint64_t size = FileSize(file);
        DeleteFileW(file.c_str());
        if (!result || size == 0) Stop(L"not served: " + std::wstring(e.address));
    }
}

std::vector<fix::sig::PublicKey> ReadKeys(const std::wstring& pem) {
    fix::base::UniqueFile file(CreateFileW(pem.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string text(65536, '\0');
    DWORD got = 0;
    if (!file || !ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr))
        Stop(L"cannot read " + pem);
    text.resize(got);
    std::vector<fix::sig::PublicKey> keys = fix::sig::ParsePemPublicKeys(text).keys;
    if (keys.empty()) Stop(L"no P-256 key in " + pem);
    return keys;
}

// SHA-256 of a file's bytes by CNG alone, as the signature check reads them.
bool HashWithCng(HANDLE file) {
    fix::base::UniqueAlgorithm sha256;
    fix::base::UniqueHash hash;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(sha256.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(sha256.get(), hash.put(), nullptr, 0, nullptr, 0, 0)))
        return false;
    std::vector<UCHAR> buffer(1 << 20);
    for (uint64_t offset = 0;;) {
        DWORD got = 0;
        if (!fix::base::ReadFileAt(file, offset, buffer.data(), static_cast<DWORD>(buffer.size()), got)) return false;
        if (got == 0) break;
        if (!BCRYPT_SUCCESS(BCryptHashData(hash.get(), buffer.data(), got, 0))) return false;
        offset += got;
    }
    UCHAR digest[32];
    return BCRYPT_SUCCESS(BCryptFinishHash(hash.get(), digest, sizeof digest, 0));
}

// The copy before the swap: the installed file emptied and written in place, piece by piece.
void CopyInPlace(const std::wstring& from, const std::wstring& to) {
    // The run still holds the fixed exe, written: share with its writer.
    fix::base::UniqueFile source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    fix::base::UniqueFile target(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source || !target) Stop(L"in-place copy: cannot open " + to);
    std::vector<char> piece(1 << 20);
    for (DWORD got = 0; ReadFile(source.get(), piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr) && got > 0;) {
        DWORD written = 0;
        if (!WriteFile(target.get(), piece.data(), got, &written, nullptr) || written != got) Stop(L"in-place copy failed");
    }
}

void Repair(int runs, const std::wstring& publicKey) {
    const std::vector<fix::sig::PublicKey> keys = publicKey.empty() ? std::vector<fix::sig::PublicKey>{} : ReadKeys(publicKey);
    Window window;
    TFfix& form = window.form;
    WorkFolder work;
    std::wstring install = work.Sub(L"install");
    CheckArchivesServed(install);
    for (const auto& e : fix::kEditions) {
        std::wstring exe = install + L"kordavo." + e.name + L".exe";
        HANDLE h = CreateFileW(exe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(h);
    }

    const std::wstring runsFolder = work.Sub(L"runs");
    Stats download, unpack, copy, total, copyInPlace, wholeRatio;
    // Per edition: its repair (download, unpacking, copy) and what a pinned key adds to it.
    std::map<std::wstring, Stats> editionRepair, editionVerify, editionHashFloor;
    std::map<std::wstring, uint64_t> editionBytes;
    uint64_t archiveBytes = 0, unpackedBytes = 0, copiedBytes = 0;
    for (int run = 0; run < runs; ++run) {
        // The run the window makes, with its held admin-only work folder; its steps timed one by one.
        const std::wstring dir = runsFolder + L"run" + std::to_wstring(run) + L"\\";
        std::optional<fix::win::RepairRun> repair = fix::win::RepairRun::Begin(dir);
        if (!repair) Stop(L"cannot make the run's work folder " + dir);
        double d = 0, u = 0, c = 0;
        archiveBytes = unpackedBytes = copiedBytes = 0;
        for (const auto& e : fix::kEditions) {
            const std::wstring archive = dir + L"kordavo." + e.name + L".zip";
            const std::wstring fixedExe = dir + L"kordavo." + e.name + L".exe";
            const std::wstring installed = install + L"kordavo." + e.name + L".exe";
            // The last report of an entry gives its size; the editions' files overwrite each other.
            std::map<std::wstring, int64_t> produced;
            const std::wstring archiveName = L"kordavo." + std::wstring(e.name) + L".zip";
            const std::wstring exeName = L"kordavo." + std::wstring(e.name) + L".exe";
            double t0 = Now();
            form.pbDownload.SetValue(0);
            const fix::win::FetchResult fetched = repair->Fetch(
                e.address, archiveName,
                [&](const fix::win::DownloadProgressReport& report, bool& cancel) {
                    form.DownloadProgress(nullptr, static_cast<uint32_t>(report.received),
                                          report.total ? static_cast<uint32_t>(*report.total) : 0, report.status,
                                          report.redirectedTo, cancel);
                },
                {}, UINT64_MAX);
            if (!fetched) Stop(L"not fetched: " + std::wstring(e.address));
            double t1 = Now();
            const fix::base::UniqueFile heldExe = repair->Unpack(archiveName, std::nullopt, exeName,
                                                                 [&](const fix::zip::ProgressReport& report) {
                                                                     produced[report.fileName] = report.position;
                                                                     form.UnzipProgress(report);
                                                                 });
            double t2 = Now();
            // The copy as the run makes it (the old exe kept in the work folder, the new one swapped in),
            // beside the in-place copy it replaced, over a second installed file of the same size;
            // their order alternates between runs.
            double t3 = 0, inPlace = 0;
            const auto swapped = [&] {
                const double s = Now();
                repair->Replace(exeName, heldExe, installed, std::wstring(fix::kKeptProgramsFolder) + L"\\" + exeName);
                t3 = t2 + (Now() - s);
            };
            const auto inPlaceCopy = [&] {
                const double s = Now();
                CopyInPlace(fixedExe, installed + L".inplace");
                inPlace = Now() - s;
            };
            if (run % 2 == 0) { swapped(); inPlaceCopy(); } else { inPlaceCopy(); swapped(); }
            copyInPlace.Add(inPlace);
            wholeRatio.Add((t3 - t0) / (t2 - t0 + inPlace));
            d += t1 - t0;
            u += t2 - t1;
            c += t3 - t2;
            editionRepair[e.name].Add(t3 - t0);
            editionBytes[e.name] = FileSize(archive);
            if (!keys.empty()) {
                // What DownloadFile adds in a build that pins the key: the embedded signature's check
                // through a handle held against changes.
                const double s1 = Now();
                fix::base::UniqueFile held(CreateFileW(archive.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
                if (!held || !fix::win::VerifyEmbeddedSignature(held.get(), fix::sig::ServerPathOf(e.address), keys))
                    Stop(L"the signature does not verify: " + archive);
                const double s2 = Now();
                editionVerify[e.name].Add(s2 - s1);
                // Its floor: SHA-256 of the same bytes by BCryptHash alone, read the same way.
                const double h0 = Now();
                if (!HashWithCng(held.get())) Stop(L"BCryptHash failed: " + archive);
                editionHashFloor[e.name].Add(Now() - h0);
            }
            archiveBytes += FileSize(archive);
            copiedBytes += FileSize(installed);
            if (FileSize(installed) != FileSize(fixedExe)) Stop(L"copy incomplete: " + installed);
            for (const auto& [name, size] : produced) unpackedBytes += static_cast<uint64_t>(size);
            Pump();
        }
        download.Add(d);
        unpack.Add(u);
        copy.Add(c);
        total.Add(d + u + c);
        Print("  run %d: download %.3f s, unpacking %.3f s, copy %.3f s\n", run + 1, d, u, c);
        repair.reset();
        RemoveTree(dir);
    }

    Print("\nWhole repair of %zu editions, %d runs (sums over the editions per run)\n", std::size(fix::kEditions),
          runs);
    Print("  archives %.1f MB in all, unpacked %.1f MB, copied executables %.1f MB\n", Megabytes(archiveBytes),
          Megabytes(unpackedBytes), Megabytes(copiedBytes));
    Print("  (the run the window makes, RepairRun, its steps timed one by one: Fetch with the window's\n"
          "   DownloadProgress, Unpack with its UnzipProgress, Replace, on the shown window; the version\n"
          "   lookup and the log lines are left out)\n");
    PrintHeader();
    PrintRow("download (Fetch + DownloadProgress)", download, Megabytes(archiveBytes));
    PrintRow("unpacking (Unpack + UnzipProgress)", unpack, Megabytes(unpackedBytes));
    PrintRow("copy (Replace: kept, new file, flush, swap)", copy, Megabytes(copiedBytes));
    PrintRow("copy in place (as before the swap)", copyInPlace, Megabytes(copiedBytes));
    PrintRow("total", total);
    Print("  edition repair with the swap and the kept copy / with the in-place copy: median %.3f (target <= 1.10)\n",
          wholeRatio.Median());
    double t = total.Median();
    if (t > 0)
        Print("  shares of the median total: download %.0f %%, unpacking %.0f %%, copy %.0f %%\n",
              100 * download.Median() / t, 100 * unpack.Median() / t, 100 * copy.Median() / t);
    if (keys.empty()) return;
    Print("\nSigned archives: what a build pinning the key adds to each edition's repair (target <= 5 %%)\n");
    Print("  %-10s %8s %12s %10s %10s %14s\n", "edition", "MB", "repair s", "check s", "share", "check / floor");
    for (const auto& e : fix::kEditions) {
        const double repair = editionRepair[e.name].Median();
        const double check = editionVerify[e.name].Median();
        const double floor = editionHashFloor[e.name].Median();
        Print("  %-10s %8.1f %12.3f %10.3f %9.1f %% %14.2f\n", Narrow(e.name).c_str(), Megabytes(editionBytes[e.name]),
              repair, check, repair > 0 ? 100 * check / repair : 0.0, floor > 0 ? check / floor : 0.0);
    }
    Print("  (floor: BCryptHash SHA-256 of the same bytes, read in the same 1 MiB pieces; target <= 1.2)\n");
}

struct Variant {
    const char* name;
    std::function<void(int round)> run;  // timed
    std::function<void(int round)> after;  // untimed clean-up
    Stats seconds;
};

// Each round runs every variant once, starting with a different one each round, so that
// drift (page cache, writeback, other load) falls on all of them alike.
void Rotate(std::vector<Variant>& variants, int rounds, std::vector<std::vector<double>>& perRound) {
    perRound.assign(variants.size(), {});
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < variants.size(); ++k) {
            size_t i = (k + round) % variants.size();
            double t0 = Now();
            variants[i].run(round);
            double t = Now() - t0;
            variants[i].seconds.Add(t);
            perRound[i].push_back(t);
            variants[i].after(round);
            Pump();
        }
    }
}

void PrintRatio(const char* name, const Variant& a, const Variant& b, const std::vector<double>& ra,
                const std::vector<double>& rb, const char* target) {
    Stats paired;
    for (size_t i = 0; i < ra.size() && i < rb.size(); ++i) paired.Add(ra[i] / rb[i]);
    // Minima beside: other work on a shared machine only ever adds to a run.
    Print("  %-44s %9.3f   (median of per-round ratios %.3f, range %.3f-%.3f; min / min %.3f)%s%s\n", name,
          a.seconds.Median() / b.seconds.Median(), paired.Median(), paired.Min(), paired.Max(),
          a.seconds.Min() / b.seconds.Min(), *target ? "  target " : "", target);
}

// Mean seconds of one call of step, over n calls.
double PerCall(int n, const std::function<void(int)>& step) {
    const double t0 = Now();
    for (int i = 0; i < n; ++i) step(i);
    return (Now() - t0) / n;
}

// The floor of a bar move: the whole bar drawn into a bitmap of its size (background, then the
// filled part) and copied to its window at once, as any whole, immediate repaint must. With a
// theme, the fill is the theme's, drawn by the same call the bar makes.
class BarFloor {
public:
    explicit BarFloor(HWND hwnd)
        : dc_(fix::base::GetWindowDc(hwnd)),
          memory_(CreateCompatibleDC(dc_.get())),
          bitmap_(CreateCompatibleBitmap(dc_.get(), Client(hwnd).right, Client(hwnd).bottom)),
          selected_(fix::base::SelectInto(memory_.get(), bitmap_.get())),
          back_(CreateSolidBrush(RGB(255, 255, 255))),
          fill_(CreateSolidBrush(RGB(0, 120, 215))),
          rc_(Client(hwnd)) {}
    void Draw(int i, HTHEME theme) {
        RECT part = rc_;
        part.right = rc_.right * (i % 2 ? 400 : 600) / 1000;
        FillRect(memory_.get(), &rc_, back_.get());
        if (theme) DrawThemeBackground(theme, memory_.get(), PP_FILL, PBFS_NORMAL, &part, nullptr);
        else FillRect(memory_.get(), &part, fill_.get());
        BitBlt(dc_.get(), 0, 0, rc_.right, rc_.bottom, memory_.get(), 0, 0, SRCCOPY);
        GdiFlush();
    }
    const RECT& rc() const { return rc_; }

private:
    static RECT Client(HWND hwnd) {
        RECT rc{};
        GetClientRect(hwnd, &rc);
        return rc;
    }
    fix::base::WindowDc dc_;
    fix::base::UniqueMemoryDc memory_;
    fix::base::UniqueBitmap bitmap_;
    fix::base::SelectedObject selected_;
    fix::base::UniqueHandle<HBRUSH, fix::base::CloseGdi> back_, fill_;
    RECT rc_;
};

// Runs each step n calls at a time, in turn, for so many rounds: drift falls on all alike. The
// median seconds of one call, per step.
std::vector<double> InTurn(int rounds, int n, const std::vector<std::function<void(int)>>& steps) {
    std::vector<Stats> each(steps.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < steps.size(); ++k) {
            const size_t s = (k + r) % steps.size();
            each[s].Add(PerCall(n, steps[s]));
            Pump();
        }
    std::vector<double> medians;
    for (const Stats& e : each) medians.push_back(e.Median());
    return medians;
}

// What one call of each drawing step costs here, to explain the ratios above; the bar both with
// the theme Wine draws and without (as in high contrast), each beside its floors in the same rounds.
void PrintCallCosts(TFfix& form, int n = 400) {
    const int rounds = 9;
    ui::ProgressBar& bar = form.pbDownload;
    const HWND hwnd = bar.hwnd();
    bar.SetMax(1000);
    const auto move = [&](int i) { bar.SetValue(i % 2 ? 400 : 600); };
    form.labProgress.SetText(L"a");
    const auto captions = InTurn(rounds, n, {[&](int) { form.labProgress.SetText(L"a"); },
                                             [&](int i) { form.labProgress.SetText(i % 2 ? L"a" : L"b"); }});
    BarFloor floor(hwnd);
    const fix::base::UniqueTheme theme(IsAppThemed() ? OpenThemeData(hwnd, L"PROGRESS") : nullptr);
    const auto themed = InTurn(rounds, n, {move, [&](int i) { floor.Draw(i, nullptr); },
                                           [&](int i) { floor.Draw(i, theme.get()); }});
    form.ApplyColors(true);  // the bar as high contrast draws it: no theme
    Pump();
    const auto plain = InTurn(rounds, n, {move, [&](int i) { floor.Draw(i, nullptr); }});
    form.ApplyColors(false);
    Pump();
    Print("  per call: bar value changed %.4f ms, caption changed %.3f ms, caption unchanged %.4f ms\n",
          1000 * themed[0], 1000 * captions[1], 1000 * captions[0]);
    Print("  (bar moves against their floors, %d rounds of %d calls each in turn; floor: fill of a %ldx%ld bitmap"
          " + BitBlt + GdiFlush)\n", rounds, n, floor.rc().right, floor.rc().bottom);
    if (theme) {
        Print("  bar move, themed (%.4f ms) / its floor (%.4f ms): %.2f (target <= 1.2)\n", 1000 * themed[0],
              1000 * themed[1], themed[0] / themed[1]);
        Print("  bar move, themed / the floor with the theme's fill (%.4f ms): %.2f\n", 1000 * themed[2],
              themed[0] / themed[2]);
    }
    Print("  bar move, without a theme (%.4f ms) / its floor (%.4f ms): %.2f (target <= 1.2)\n", 1000 * plain[0],
          1000 * plain[1], plain[0] / plain[1]);
}

// Where a bar move's time goes, call by call, and the moves against their floors.
void Bar(int runs) {
    Window window;
    TFfix& form = window.form;
    const HWND hwnd = form.pbDownload.hwnd();
    const int n = 400 * runs;
    RECT rc{};
    GetClientRect(hwnd, &rc);
    const fix::base::WindowDc dc = fix::base::GetWindowDc(hwnd);
    const fix::base::UniqueMemoryDc memory(CreateCompatibleDC(dc.get()));
    const fix::base::UniqueBitmap bitmap(CreateCompatibleBitmap(dc.get(), rc.right, rc.bottom));
    const fix::base::SelectedObject selected = fix::base::SelectInto(memory.get(), bitmap.get());
    const fix::base::UniqueMemoryDc memory2(CreateCompatibleDC(dc.get()));
    const fix::base::UniqueBitmap bitmap2(CreateCompatibleBitmap(dc.get(), rc.right, rc.bottom));
    const fix::base::SelectedObject selected2 = fix::base::SelectInto(memory2.get(), bitmap2.get());
    const auto row = [&](const char* name, const std::function<void(int)>& step) {
        Print("  %-44s %8.4f ms\n", name, 1000 * PerCall(n, step));
        Pump();
    };
    Print("Bar move: what each system call in it costs, %d calls each\n", n);
    row("GetDC + ReleaseDC", [&](int) { fix::base::GetWindowDc(hwnd); });
    row("GetClientRect", [&](int) { GetClientRect(hwnd, &rc); });
    row("IsWindowVisible", [&](int) { IsWindowVisible(hwnd); });
    row("NotifyWinEvent", [&](int) { NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, hwnd, OBJID_CLIENT, CHILDID_SELF); });
    row("BitBlt, memory to memory", [&](int) {
        BitBlt(memory2.get(), 0, 0, rc.right, rc.bottom, memory.get(), 0, 0, SRCCOPY);
    });
    row("BitBlt, memory to window + GdiFlush", [&](int) {
        BitBlt(dc.get(), 0, 0, rc.right, rc.bottom, memory.get(), 0, 0, SRCCOPY);
        GdiFlush();
    });
    const fix::base::UniqueTheme theme(IsAppThemed() ? OpenThemeData(hwnd, L"PROGRESS") : nullptr);
    if (theme) {
        row("DrawThemeBackground, the fill", [&](int i) {
            RECT part = rc;
            part.right = rc.right * (i % 2 ? 400 : 600) / 1000;
            DrawThemeBackground(theme.get(), memory.get(), PP_FILL, PBFS_NORMAL, &part, nullptr);
        });
    }
    // A move makes no such call; this is why.
    row("ValidateRect (not called)", [&](int) { ValidateRect(hwnd, nullptr); });
    const HWND caption = form.labProgress.hwnd();
    row("caption: SetWindowTextW", [&](int i) { SetWindowTextW(caption, i % 2 ? L"a" : L"b"); });
    row("caption: GetWindowTextW", [&](int) { wchar_t t[64]; GetWindowTextW(caption, t, 64); });
    row("caption: GetWindowTextLengthW", [&](int) { GetWindowTextLengthW(caption); });
    PrintCallCosts(form, n / 4);
}

void Progress(int runs) {
    Window window;
    TFfix& form = window.form;
    WorkFolder work;
    std::wstring dir = work.Sub(L"progress");
    CheckArchivesServed(dir);
    const std::wstring url = fix::kEditions[0].address;
    const auto& service = fix::win::SystemInternetService();
    if (service.missing) Stop(L"no WinINet");
    // The floor: the same WinINet requests into a file, with no checks, no reports and no .part file.
    const auto bare = [&](const std::wstring& file) {
        HINTERNET session = service.open(L"bench", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        HINTERNET request = session ? service.openUrl(session, url.c_str(), nullptr, 0, fix::win::kRequestFlags, 0) : nullptr;
        HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        std::vector<char> buffer(256 * 1024);
        DWORD got = 0, written = 0;
        bool ok = request && out != INVALID_HANDLE_VALUE;
        while (ok && (ok = service.read(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) && got)
            ok = WriteFile(out, buffer.data(), got, &written, nullptr);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (request) service.close(request);
        if (session) service.close(session);
        if (!ok) Stop(L"bare download failed");
    };

    // Downloads of the same file.
    uint64_t expected = 0;
    long reports = 0;
    std::string statuses;  // status codes in the order reported
    auto name = [&](int round, int variant) {
        return L"dl-" + std::to_wstring(round) + L"-" + std::to_wstring(variant) + L".zip";
    };
    auto target = [&](int round, int variant) { return dir + name(round, variant); };
    // The window fetches into its run's work folder alone.
    const std::wstring runDir = dir + L"run\\";
    if (!form.BeginRun(runDir)) Stop(L"cannot make the run's work folder " + runDir);
    auto check = [&](const std::wstring& file) {
        uint64_t size = FileSize(file);
        if (expected == 0) expected = size;
        if (size == 0 || size != expected) Stop(L"download incomplete: " + file);
        DeleteFileW(file.c_str());
    };
    std::vector<Variant> downloads = {
        {"DownloadFile (bar repainting)", [&](int r) { form.DownloadFile(url, name(r, 0)); },
         [&](int r) { check(runDir + name(r, 0)); }},
        {"bare WinINet fetch", [&](int r) { bare(target(r, 1)); },
         [&](int r) { check(target(r, 1)); }},
        {"our callback, empty handler",
         [&](int r) {
             long n = 0;
             std::string seen;
             auto result = fixtest::DownloadUrlToPath(
                 url, target(r, 2), [&](const fix::win::DownloadProgressReport& report, bool&) {
                     const uint32_t status = report.status;
                     ++n;
                     if (seen.size() > 200) return;
                     if (!seen.empty()) seen += ',';
                     seen += std::to_string(status);
                 });
             if (!result) Stop(L"download failed: " + std::to_wstring(static_cast<int>(result.error())));
             reports = n;
             statuses = seen;
         },
         [&](int r) { check(target(r, 2)); }},
    };
    std::vector<std::vector<double>> dlRounds;
    Rotate(downloads, runs, dlRounds);

    Print("\nProgress reporting, download of %.1f MB, %d rounds, order rotated each round\n", Megabytes(expected),
          runs);
    Print("  (%ld progress reports per download, status codes %s)\n", reports, statuses.c_str());
    PrintHeader();
    for (const auto& v : downloads) PrintRow(v.name, v.seconds, Megabytes(expected));
    PrintRatio("DownloadFile / bare WinINet fetch", downloads[0], downloads[1], dlRounds[0], dlRounds[1],
               "<= 1.05");
    PrintRatio("our callback, empty / bare", downloads[2], downloads[1], dlRounds[2], dlRounds[1], "");
    PrintRatio("DownloadFile / our callback, empty", downloads[0], downloads[2], dlRounds[0], dlRounds[2], "");

    // Unpacking of one archive, fetched once.
    const std::wstring archive = dir + L"kordavo." + fix::kEditions[0].name + L".zip";
    bare(archive);
    long unzipReports = 0, unzipMoves = 0, unzipEntries = 0;
    uint64_t unpacked = 0;
    auto out = [&](int round, int variant) {
        return work.Sub(L"unzip-" + std::to_wstring(round) + L"-" + std::to_wstring(variant));
    };
    auto measureAndRemove = [&](const std::wstring& folder) {
        uint64_t bytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(folder)))
            if (entry.is_regular_file()) bytes += entry.file_size();
        if (unpacked == 0) unpacked = bytes;
        if (bytes != unpacked) Stop(L"unpacked sizes differ: " + folder);
        RemoveTree(folder);
    };
    std::vector<std::wstring> folders(4);
    std::vector<Variant> unzips = {
        {"ExtractZipFile + UnzipProgress (repainting)",
         [&](int) {
             long n = 0, moves = 0, entries = 0;
             std::wstring entry;
             RECT rc{};
             GetClientRect(form.pbDownload.hwnd(), &rc);
             const int32_t width = rc.right - 2;
             fix::win::ExtractZipFileByPath(archive, folders[0], [&](const fix::zip::ProgressReport& report) {
                 ++n;
                 const int32_t before = form.pbDownload.Model().FilledWidth(width);
                 form.UnzipProgress(report);
                 moves += form.pbDownload.Model().FilledWidth(width) != before;
                 if (report.fileName != entry) ++entries, entry = report.fileName;
             });
             unzipReports = n;
             unzipMoves = moves;
             unzipEntries = entries;
         },
         [&](int r) {
             measureAndRemove(folders[0]);
             folders[0] = out(r + 1, 0);
         }},
        {"ExtractZipFile, empty handler",
         [&](int) { fix::win::ExtractZipFileByPath(archive, folders[1], [](const fix::zip::ProgressReport&) {}); },
         [&](int r) {
             measureAndRemove(folders[1]);
             folders[1] = out(r + 1, 1);
         }},
        // Where the cost lies: UnzipProgress's two halves alone.
        {"  the bar alone (Set)",
         [&](int) {
             fix::win::ExtractZipFileByPath(archive, folders[2], [&](const fix::zip::ProgressReport& report) {
                 form.pbDownload.Set(report.headerUncompressedSize,
                                     static_cast<int32_t>(static_cast<uint32_t>(report.position)));
             });
         },
         [&](int r) {
             measureAndRemove(folders[2]);
             folders[2] = out(r + 1, 2);
         }},
        {"  the caption alone (SetText per entry)",
         [&](int) {
             std::wstring entry;
             fix::win::ExtractZipFileByPath(archive, folders[3], [&](const fix::zip::ProgressReport& report) {
                 if (report.fileName == entry) return;
                 entry = report.fileName;
                 form.labProgress.SetText(L"Rozpakowywanie plik\u00f3w: " + entry);
             });
         },
         [&](int r) {
             measureAndRemove(folders[3]);
             folders[3] = out(r + 1, 3);
         }},
    };
    // Folders are made before the round, outside the timing.
    for (int i = 0; i < 4; ++i) folders[i] = out(0, i);
    std::vector<std::vector<double>> uzRounds;
    Rotate(unzips, runs, uzRounds);
    for (const auto& f : folders) RemoveTree(f);

    Print("\nProgress reporting, unpacking of %.1f MB (%.1f MB unpacked), %d rounds, order rotated each round\n",
          Megabytes(FileSize(archive)), Megabytes(unpacked), runs);
    Print("  (%ld progress reports per unpacking, %ld of them moving the bar's edge, %ld entries named)\n", unzipReports,
          unzipMoves, unzipEntries);
    PrintHeader();
    for (const auto& v : unzips) PrintRow(v.name, v.seconds, Megabytes(unpacked));
    PrintRatio("UnzipProgress / empty handler", unzips[0], unzips[1], uzRounds[0], uzRounds[1], "<= 1.03");
    PrintRatio("  the bar alone / empty handler", unzips[2], unzips[1], uzRounds[2], uzRounds[1], "");
    PrintRatio("  the caption alone / empty handler", unzips[3], unzips[1], uzRounds[3], uzRounds[1], "");
    PrintCallCosts(form);
    if (unzipReports > 0)
        Print("  cost per report: %.3f ms (UnzipProgress minus empty handler, medians)\n",
              1000 * (unzips[0].seconds.Median() - unzips[1].seconds.Median()) / unzipReports);
}

// Downloads from a slow server with the window's handler: what the bar shows at the end of each
// second, and the longest time it stood still.
void Slow(const std::vector<std::wstring>& paths) {
    Window window;
    TFfix& form = window.form;
    WorkFolder work;
    const std::wstring dir = work.Sub(L"slow");
    const std::wstring edition = fix::kEditions[0].address;
    const std::wstring server = edition.substr(0, edition.find(L'/', std::wstring(L"https://").size()) + 1);
    struct Seen {
        double at;
        uint64_t received;
        int32_t value, maximum, filled;
    };
    const int width = [&] {
        RECT rc{};
        GetClientRect(form.pbDownload.hwnd(), &rc);
        return static_cast<int>(rc.right - 2);
    }();
    for (const std::wstring& path : paths) {
        std::vector<Seen> seen;
        form.pbDownload.Set(100, 0);
        const double t0 = Now();
        const auto result = fixtest::DownloadUrlToPath(
            server + path, dir + L"slow.bin", [&](const fix::win::DownloadProgressReport& report, bool& cancel) {
                form.DownloadProgress(nullptr, static_cast<uint32_t>(report.received),
                                      report.total ? static_cast<uint32_t>(*report.total) : 0, report.status,
                                      report.redirectedTo, cancel);
                const fix::ProgressModel& bar = form.pbDownload.Model();
                seen.push_back({Now() - t0, report.received, bar.value(), bar.maximum(), bar.FilledWidth(width)});
            });
        const double total = Now() - t0;
        DeleteFileW((dir + L"slow.bin").c_str());
        if (!result || seen.empty()) Stop(L"slow download failed: " + path);
        Print("\nSlow server: %s, %.1f s, %zu reports\n", Narrow(path).c_str(), total, seen.size());
        Print("  %6s %12s %10s %8s %8s\n", "second", "received", "bar value", "bar %", "pixels");
        size_t k = 0;
        for (int second = 1; second <= static_cast<int>(total) + 1; ++second) {
            while (k + 1 < seen.size() && seen[k + 1].at <= second) ++k;
            const Seen& s = seen[k];
            Print("  %6d %12llu %10ld %7.1f%% %4d/%d\n", second, static_cast<unsigned long long>(s.received),
                  static_cast<long>(s.value), s.maximum > 0 ? 100.0 * s.value / s.maximum : 0.0, s.filled, width);
        }
        double still = 0, moved = 0;
        for (size_t i = 0; i < seen.size(); ++i)
            if (i == 0 || seen[i].filled != seen[i - 1].filled) {
                still = std::max(still, seen[i].at - moved);
                moved = seen[i].at;
            }
        Print("  longest time the bar stood still: %.2f s (from the start to its first move, or between moves)\n", still);
    }
}

struct Launch {
    double idle = 0;     // WaitForInputIdle returned
    double visible = 0;  // a visible top-level window of the process exists
    double ready = 0;    // both
};

HWND VisibleWindowOf(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner == s->pid && IsWindowVisible(hwnd) && !GetWindow(hwnd, GW_OWNER)) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

Launch StartAndClose(const std::wstring& exe) {
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    std::wstring commandLine = L"\"" + exe + L"\"";
    Launch l;
    double t0 = Now();
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        Stop(L"cannot start " + exe);
    DWORD idle = WaitForInputIdle(pi.hProcess, 60000);
    l.idle = Now() - t0;
    HWND hwnd = nullptr;
    while (!(hwnd = VisibleWindowOf(pi.dwProcessId))) {
        if (Now() - t0 > 60 || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
        Sleep(1);
    }
    l.visible = Now() - t0;
    l.ready = std::max(l.idle, l.visible);
    bool ok = idle == 0 && hwnd;
    if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (!ok) Stop(L"no idle window from " + exe);
    return l;
}

void Startup(int runs, const std::vector<std::wstring>& exes) {
    struct Program {
        std::wstring exe;
        Stats idle, visible, ready;
    };
    std::vector<Program> programs;
    for (const auto& e : exes) programs.push_back({e, {}, {}, {}});
    // One untimed start each: the first start of an exe pays for reading it from disk.
    for (auto& p : programs) StartAndClose(p.exe);
    for (int round = 0; round < runs; ++round) {
        for (size_t k = 0; k < programs.size(); ++k) {
            auto& p = programs[(k + round) % programs.size()];
            Launch l = StartAndClose(p.exe);
            p.idle.Add(l.idle);
            p.visible.Add(l.visible);
            p.ready.Add(l.ready);
        }
    }
    Print("\nStart-up: CreateProcess to WaitForInputIdle and a visible main window, %d runs each, order rotated\n",
          runs);
    PrintHeader();
    for (const auto& p : programs) {
        std::string name = Narrow(std::filesystem::path(p.exe).filename().wstring());
        PrintRow((name + ": ready").c_str(), p.ready);
        PrintRow((name + ":   input idle").c_str(), p.idle);
        PrintRow((name + ":   window visible").c_str(), p.visible);
    }
    if (programs.size() >= 2)
        Print("  %-44s %9.3f\n", "ready, first / second (median / median)",
              programs[0].ready.Median() / programs[1].ready.Median());
    if (programs.size() < 2) return;

    // The ladder: the first program against the others, each a floor that adds to the one before it.
    const auto name = [](const Program& p) { return Narrow(std::filesystem::path(p.exe).filename().wstring()); };
    // Every round starts each program once, so a round's two times make a pair.
    const auto perRound = [&](const Program& a, const Program& b) {
        Stats ratios;
        for (size_t i = 0; i < a.ready.values.size(); ++i) ratios.Add(a.ready.values[i] / b.ready.values[i]);
        return ratios.Median();
    };
    const Program& tool = programs[0];
    const Program& bare = programs[1];
    const Program& richest = programs.back();
    Print("\nStart-up ladder: median ready of each floor, and what it adds to the rung before\n");
    // Minima beside the medians: other work on the machine only ever adds to a start.
    Print("  %-44s %9s %9s %9s %9s\n", "", "median ms", "step ms", "min ms", "step ms");
    for (size_t k = 1; k <= programs.size(); ++k) {
        const Program& p = programs[k % programs.size()];  // the tool last, over the richest rung
        const Program& before = programs[k - 1];
        const std::string label = k == programs.size() ? name(p) + " (over the last rung)" : name(p);
        Print("  %-44s %9.1f", label.c_str(), 1000 * p.ready.Median());
        if (k > 1) Print(" %+9.1f", 1000 * (p.ready.Median() - before.ready.Median()));
        else Print(" %9s", "");
        Print(" %9.1f", 1000 * p.ready.Min());
        if (k > 1) Print(" %+9.1f", 1000 * (p.ready.Min() - before.ready.Min()));
        Print("\n");
    }
    Print("  %-44s %9.3f  (per-round median %.3f)\n", "tool / bare window (median / median)",
          tool.ready.Median() / bare.ready.Median(), perRound(tool, bare));
    const double toFloor = tool.ready.Median() / richest.ready.Median();
    Print("  %-44s %9.3f  (per-round median %.3f, min / min %.3f)  target <= 1.2: %s\n",
          "tool / last rung (median / median)", toFloor, perRound(tool, richest), tool.ready.Min() / richest.ready.Min(),
          toFloor <= 1.2 ? "met" : "not met");
}

// The copy over an installed exe (its checks, the new file beside it, the kept copy left out, the
// rename by handle and the flushes) against its floor, in turn in the same rounds.
void Swap(int runs) {
    WorkFolder work;
    const std::wstring folder = work.Sub(L"swap");
    const std::wstring source = folder + L"fixed.exe", tool = folder + L"installed.exe", plain = folder + L"floor.exe";
    std::string bytes(4500000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
    const auto write = [&bytes](const std::wstring& path, DWORD flags) {
        const fix::base::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr));
        if (!file) Stop(L"cannot create " + path);
        for (size_t at = 0; at < bytes.size(); at += 1 << 20) {
            DWORD written = 0;
            const DWORD n = static_cast<DWORD>(std::min<size_t>(1 << 20, bytes.size() - at));
            if (!WriteFile(file.get(), bytes.data() + at, n, &written, nullptr) || written != n) Stop(L"cannot write " + path);
        }
        if (!FlushFileBuffers(file.get())) Stop(L"cannot flush " + path);
    };
    write(source, FILE_ATTRIBUTE_NORMAL);
    write(tool, FILE_ATTRIBUTE_NORMAL);
    write(plain, FILE_ATTRIBUTE_NORMAL);
    const fix::win::CopySource held{
        fix::base::UniqueFile(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)),
        source};
    // The same bytes read from the same source in the same pieces (what any copy must do) into a new
    // written-through file, flushed, one rename over the target; with flushFolder, the folder flushed too.
    const auto floor = [&](bool flushFolder) {
        const std::wstring next = plain + L".next";
        {
            const fix::base::UniqueFile file(CreateFileW(next.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
            std::string piece(1 << 20, '\0');
            for (uint64_t at = 0;;) {
                DWORD got = 0, written = 0;
                if (!fix::base::ReadFileAt(held.file.get(), at, piece.data(), 1 << 20, got)) Stop(L"cannot read");
                if (got == 0) break;
                if (!WriteFile(file.get(), piece.data(), got, &written, nullptr) || written != got) Stop(L"cannot write");
                at += got;
            }
            if (!FlushFileBuffers(file.get())) Stop(L"cannot flush " + next);
        }
        if (!MoveFileExW(next.c_str(), plain.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            Stop(L"cannot rename over " + plain);
        if (!flushFolder) return;
        const fix::base::UniqueFile dir(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!dir || !FlushFileBuffers(dir.get())) Stop(L"cannot flush " + folder);
    };
    std::vector<Variant> variants = {
        {"the tool's swap", [&](int) { fix::win::CopyOver(held, tool); }, [](int) {}, {}},
        {"floor: copy to a new file, flush, rename over", [&](int) { floor(false); }, [](int) {}, {}},
        {"the same floor and a flush of its folder", [&](int) { floor(true); }, [](int) {}, {}},
    };
    std::vector<std::vector<double>> perRound;
    Rotate(variants, runs, perRound);
    Print("\nThe swap of a %.1f MB exe against its floor, %d rounds in turn\n", Megabytes(bytes.size()), runs);
    PrintHeader();
    for (const Variant& v : variants) PrintRow(v.name, v.seconds, Megabytes(bytes.size()));
    PrintRatio("swap / floor", variants[0], variants[1], perRound[0], perRound[1], "<= 1.10");
    // What a rename that lasts through a power cut costs at least: the folder flushed too.
    PrintRatio("swap / floor with its folder flushed", variants[0], variants[2], perRound[0], perRound[2], "");
}

// An open archive as the reader reads it.
class HandleSource final : public fix::zip::ByteSource {
public:
    explicit HandleSource(HANDLE file) : file_(file) {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file, &size)) Stop(L"cannot size the archive");
        size_ = static_cast<uint64_t>(size.QuadPart);
    }
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override {
        DWORD got = 0;
        if (!fix::base::ReadFileAt(file_, offset, buffer, static_cast<DWORD>(size), got)) Stop(L"cannot read the archive");
        return got;
    }

private:
    HANDLE file_;
    uint64_t size_ = 0;
};

std::wstring Wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Each folder of path (which ends in a backslash) below its first `from` characters, as mkdir -p.
void MakeLevels(const std::wstring& path, size_t from) {
    for (size_t end = path.find(L'\\', from); end != std::wstring::npos; end = path.find(L'\\', end + 1))
        CreateDirectoryW(path.substr(0, end).c_str(), nullptr);
}

// The least a Win32 unpacking must do: each entry inflated (zlib, as the reader) and its CRC-32
// checked, written by CreateFileW and WriteFile under its stored name, its folders by
// CreateDirectoryW. No names judged, no times, attributes or identities, no room check.
void PlainUnpack(HANDLE archive, const std::wstring& folder) {
    HandleSource source(archive);
    std::vector<uint8_t> in(fix::zip::kInputBlockSize), out(fix::zip::kWritePieceSize);
    fix::zip::CentralDirectoryReader reader(source, fix::zip::FindCentralDirectory(source));
    fix::zip::CentralEntry entry;
    while (reader.Next(entry)) {
        const fix::zip::LocalHeader local = fix::zip::ReadLocalHeader(source, entry.localHeaderOffset);
        std::wstring path = folder + Wide(entry.name);
        std::replace(path.begin(), path.end(), L'/', L'\\');
        if (path.back() == L'\\') {
            MakeLevels(path, folder.size());
            continue;
        }
        const auto create = [&] {
            return fix::base::UniqueFile(
                CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        };
        fix::base::UniqueFile file = create();
        if (!file && GetLastError() == ERROR_PATH_NOT_FOUND) {
            MakeLevels(path.substr(0, path.find_last_of(L'\\') + 1), folder.size());
            file = create();
        }
        if (!file) Stop(L"floor: cannot create " + path);
        bool ok = true;
        const uint32_t crc = fixbench::PlainInflate(source, entry, local, in, out, [&](const uint8_t* data, size_t piece) {
            DWORD written = 0;
            return WriteFile(file.get(), data, static_cast<DWORD>(piece), &written, nullptr) && written == piece;
        }, ok);
        if (!ok) Stop(L"floor: cannot write " + path);
        if (crc != entry.crc32) Stop(L"floor: CRC mismatch in " + path);
    }
}

// Archives of many small entries: the tool's unpacking (ExtractZipFile into a held admin-only
// folder, through its handle, each file's identity recorded for the copy, as a repair does; the
// progress handler empty, the bar has its own figures) against PlainUnpack, in turn, each round
// into fresh folders made and removed outside the timing.
void Small(int runs, const std::vector<std::wstring>& archives) {
    WorkFolder work;
    const std::wstring root = work.Sub(L"small");
    Print("\nUnpacking many small entries: the tool against a plain Win32 loop, %d rounds in turn\n", runs);
    for (const std::wstring& archivePath : archives) {
        const fix::base::UniqueFile archive(CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!archive) Stop(L"cannot open " + archivePath);
        uint64_t files = 0, bytes = 0;
        {
            HandleSource source(archive.get());
            fix::zip::CentralDirectoryReader reader(source, fix::zip::FindCentralDirectory(source));
            for (fix::zip::CentralEntry entry; reader.Next(entry);) {
                if (!entry.name.empty() && entry.name.back() == '/') continue;
                ++files;
                bytes += entry.uncompressedSize;
            }
        }
        const std::wstring name = std::filesystem::path(archivePath).filename().wstring();
        // One folder per variant and round, made before the round; the tool's held as a run holds it.
        struct Target {
            std::wstring path;
            fix::base::UniqueFile held;
        };
        std::vector<Target> targets(3);
        const auto prepare = [&](int round, int variant) {
            Target& t = targets[variant];
            t.path = root + std::to_wstring(round) + L"-" + std::to_wstring(variant) + L"\\";
            if (variant == 2) {
                MakeFolder(t.path.substr(0, t.path.size() - 1));
                return;
            }
            t.held = fix::win::CreateHeldAdminOnlyFolder(t.path);
            if (!t.held) Stop(L"cannot make the held folder " + t.path);
            // Where a run's archive lies: in its work folder, opened there by the unpacking.
            if (!CopyFileW(archivePath.c_str(), (t.path + name).c_str(), TRUE)) Stop(L"cannot copy the archive into " + t.path);
        };
        const auto finish = [&](int round, int variant) {
            Target& t = targets[variant];
            t.held.reset();
            uint64_t made = 0;
            for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::path(t.path)))
                if (e.is_regular_file() && e.path().filename() != name) ++made;
            if (made != files) Stop(L"files made differ: " + t.path);
            RemoveTree(t.path);
            prepare(round + 1, variant);
        };
        fix::win::FileIdentities unpacked;
        const auto tool = [&](int variant, fix::win::FileIdentities* identities) {
            Target& t = targets[variant];
            if (identities) identities->clear();
            fix::win::ExtractZipFile(fix::win::FolderRef{t.held.get(), t.path}, name, [](const fix::zip::ProgressReport&) {},
                                     {.unpacked = identities});
            if (identities && identities->size() != files) Stop(L"identities recorded differ: " + t.path);
        };
        std::vector<Variant> variants = {
            {"ExtractZipFile, identities recorded", [&](int) { tool(0, &unpacked); }, [&](int r) { finish(r, 0); }, {}},
            {"ExtractZipFile, no identities", [&](int) { tool(1, nullptr); }, [&](int r) { finish(r, 1); }, {}},
            {"plain Win32 loop: inflate, CRC, write",
             [&](int) { PlainUnpack(archive.get(), targets[2].path); }, [&](int r) { finish(r, 2); }, {}},
        };
        for (int v = 0; v < 3; ++v) prepare(0, v);
        std::vector<std::vector<double>> perRound;
        Rotate(variants, runs, perRound);
        for (Target& t : targets) {
            t.held.reset();
            RemoveTree(t.path);
        }
        Print("\n%s: %llu files, %.1f MB unpacked from %.1f MB\n", Narrow(name).c_str(),
              static_cast<unsigned long long>(files), Megabytes(bytes), Megabytes(FileSize(archivePath)));
        PrintHeader();
        for (const Variant& v : variants) PrintRow(v.name, v.seconds, Megabytes(bytes));
        for (const Variant& v : variants)
            Print("  %-44s %9.1f us per file\n", v.name, 1e6 * v.seconds.Median() / static_cast<double>(files));
        PrintRatio("tool / plain loop", variants[0], variants[2], perRound[0], perRound[2], "<= 1.3");
        PrintRatio("tool without identities / plain loop", variants[1], variants[2], perRound[1], perRound[2], "");
        PrintRatio("tool / tool without identities", variants[0], variants[1], perRound[0], perRound[1], "");
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: wine_bench repair|progress|bar|swap <runs> | startup <runs> <exe> <floor>... |"
                             " small <runs> <archive>... | slow <runs> <path>...\n");
        return 2;
    }
    const int runs = std::max(1, _wtoi(args[1].c_str()));
    try {
        if (args[0] == L"repair") {
            Repair(runs, args.size() > 2 ? args[2] : std::wstring());
        } else if (args[0] == L"bar") {
            Bar(runs);
        } else if (args[0] == L"progress") {
            Progress(runs);
        } else if (args[0] == L"swap") {
            Swap(runs);
        } else if (args[0] == L"startup") {
            Startup(runs, std::vector<std::wstring>(args.begin() + 2, args.end()));
        } else if (args[0] == L"slow") {
            Slow(std::vector<std::wstring>(args.begin() + 2, args.end()));
        } else if (args[0] == L"small") {
            Small(runs, std::vector<std::wstring>(args.begin() + 2, args.end()));
        } else {
            std::fprintf(stderr, "unknown benchmark\n");
            return 2;
        }
    } catch (const fix::Error& e) {
        Print("error: %s\n", Narrow(e.message()).c_str());
        return 1;
    } catch (const std::exception& e) {
        Print("error: %s\n", e.what());
        return 1;
    }
    return 0;
}
