#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ui/button.h"
#include "ui/form.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/memo.h"
#include "ui/panel.h"
#include "ui/progress_bar.h"
#include "core/zip_reader.h"
#include "ufix_ids.h"
#include "win/repair_run.h"
#include "win/repair_steps.h"

class TFfix : public ui::Form {
public:
    TFfix();

    // The controls keep their design names; what each one is for:
    ui::Panel scPFoter;          // footer strip holding btAnuluj
    ui::ColorButton btAnuluj;    // "Koniec": closes the window
    ui::Image scImage10;         // picture beside the instruction
    ui::Label lEndInstall;       // the instruction
    ui::Panel scPanel6;          // header strip, with a shadow line along its bottom
    ui::Label Label5;            // header title
    ui::Label lPageDirInfo2;     // header subtitle
    ui::Image scImage7;          // header logo
    ui::ColorButton btDalej;     // "Napraw program": runs the repair; the default button
    ui::Memo mLog;               // log of what each run downloaded and replaced
    ui::ProgressBar pbDownload;  // progress of the current download or unpacking
    ui::Label labProgress;       // caption over the bar: the file being unpacked
    ui::Label scLabel1;          // caption over the log

    void btAnulujClick(ui::Control* sender);
    void btDalejClick(ui::Control* sender);

    // Exposed for the Windows tests of the engine; the window itself only calls them from btDalejClick.
    void ReadInstallPath(const std::wstring& keyId, std::wstring& path);
    // Makes this run's work folder at folder (ending in a backslash), held until the next run or the
    // window's end, and names it in dirTmp; false when it cannot be made there.
    bool BeginRun(const std::wstring& folder);
    void RepairEdition(const std::wstring& edition, const std::wstring& address, const std::wstring& exePath);
    // Fetches address into the run's work folder as fileName there; with keys built in, returns the
    // archive whose signature verified, held until it is unpacked. Outside a run there is no folder
    // to fetch into: throws the work folder's error.
    std::optional<fix::win::HeldArchive> DownloadFile(const std::wstring& address, const std::wstring& fileName);
    void DownloadProgress(void* sender, uint32_t progress, uint32_t progressMax, uint32_t statusCode,
                          const std::wstring& statusText, bool& cancel);
    void UnzipProgress(const fix::zip::ProgressReport& report);

private:
    std::wstring dirTmp;   // this run's work folder, ending in a backslash
    // The run under way: its held work folder, through which everything in it is opened, and the files
    // its unpacking wrote, of which only one is ever copied into an installation.
    std::optional<fix::win::RepairRun> run;
    std::wstring LogInfo;  // the editions repaired in this run, for the closing message
    std::wstring captionEntry_;  // the entry labProgress names; nothing else sets it after start-up
};

// Free functions of the form unit.
void RandomText(int length, const std::wstring& alphabet, std::wstring& result);
void GetVersionText(const std::wstring& fileName, std::wstring& result);
// The error box's text for a fetch that failed: the signature's, the landed archive's own error (the
// system's words and its path), "Unable to load" the missing library of the download service, or the
// download's.
std::wstring FetchFailureText(const fix::win::FetchFailure& failure, const std::wstring& address,
                              const wchar_t* missingLibrary);

extern TFfix* Ffix;
