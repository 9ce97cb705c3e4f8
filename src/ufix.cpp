/*
 * Builds the repair window: the constructor sets up the form, then each control, Setup first and
 * its text, font and handlers after. Rectangles are x, y, width and height inside the parent, for
 * a form of 624 by 505. The click handlers capture this, so the form must stay at the address
 * where it was built.
 */
#include "ufix.h"

// Does not own the form: wWinMain points it at a local one before the window is created and sets
// it back to null after the message loop.
TFfix* Ffix = nullptr;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kHeader = RGB(240, 243, 249);
constexpr COLORREF kHeaderShadow = RGB(43, 87, 154);

}  // namespace

TFfix::TFfix() {
    SetupForm(L"TFfix", L"FIX - Kordavo 1.0", 624, 505, {L"Segoe UI", 12}, kWhite);

    // The bottom strips meet exactly: log 286 to 400, caption 405 to 425, bar 430 to 460, each
    // with a bottom margin of 5, then the footer from 465 to 505. A changed height has to be
    // carried through the others.
    scPFoter.Setup(this, idScPFoter, {0, 465, 624, 40}, ui::Align::Bottom);
    scPFoter.SetBackground(kWhite);

    // 539 + 80 and the right margin of 5 make 624; 5 + 30 + 5 make the footer's height of 40.
    btAnuluj.Setup(&scPFoter, idBtAnuluj, {539, 5, 80, 30}, ui::Align::Right, ui::Margins{0, 5, 5, 5});
    btAnuluj.SetText(L"Koniec");
    btAnuluj.SetFont({L"Tahoma", 13});
    btAnuluj.SetTabStop(true);
    btAnuluj.OnClick = [this](ui::Control* sender) { btAnulujClick(sender); };

    scImage10.Setup(this, idScImage10, {8, 88, 145, 171});
    scImage10.SetPicture(L"LEFT_PNG");

    lEndInstall.Setup(this, idLEndInstall, {212, 88, 380, 81});
    lEndInstall.SetText(L"Naciśnij przycisk napraw w celu przeprowadzenia naprawy pliku exe programu na twoim "
                        L"komputerze. Poniżej w oknie Log wyświetlą się informacje jakie pliki udało się naprawić.");
    lEndInstall.SetFont({L"Segoe UI", 13});
    lEndInstall.SetWordWrap(true);

    scPanel6.Setup(this, idScPanel6, {0, 0, 624, 70}, ui::Align::Top, ui::Margins{0, 0, 0, 0});
    scPanel6.SetBackground(kHeader);
    scPanel6.SetBottomShadow(kHeaderShadow);

    Label5.Setup(&scPanel6, idLabel5, {15, 15, 500, 17});
    Label5.SetText(L"Naprawa istniejącej instalacji programu");
    Label5.SetFont({L"Tahoma", 13, true});

    lPageDirInfo2.Setup(&scPanel6, idLPageDirInfo2, {20, 37, 500, 15});
    lPageDirInfo2.SetText(L"Program do naprawy programu Kordavo");

    scImage7.Setup(&scPanel6, idScImage7, {554, 0, 70, 69}, ui::Align::Right);
    scImage7.SetPicture(L"HEADER_PNG");

    btDalej.Setup(this, idBtDalej, {236, 177, 265, 84});
    btDalej.SetText(L"Napraw program");
    btDalej.SetFont({L"Tahoma", 21, true});
    btDalej.SetTabStop(true);
    btDalej.OnClick = [this](ui::Control* sender) { btDalejClick(sender); };
    SetDefaultButton(&btDalej);

    mLog.Setup(this, idMLog, {10, 286, 604, 114}, ui::Align::Bottom, ui::Margins{10, 3, 10, 5});
    mLog.SetTabStop(true);
    // scLabel1 is set up further down, but as a member it is already constructed, so its address
    // is valid here.
    mLog.SetAccessibleLabel(&scLabel1);

    pbDownload.Setup(this, idPbDownload, {10, 430, 604, 30}, ui::Align::Bottom, ui::Margins{10, 0, 10, 5});

    labProgress.Setup(this, idLabProgress, {10, 405, 604, 20}, ui::Align::Bottom, ui::Margins{10, 0, 10, 5});
    // Stands until UnzipProgress first replaces it with the name of a file being unpacked.
    labProgress.SetText(L"Pobieranie plików");
    labProgress.SetFont({L"Segoe UI", 13});

    scLabel1.Setup(this, idScLabel1, {10, 265, 192, 15});
    scLabel1.SetText(L"Log z procedury naprawy programu:");
    scLabel1.SetAutoSize(true);
}

void TFfix::btAnulujClick(ui::Control*) { Close(); }
