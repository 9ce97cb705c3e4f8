// The smallest ordinary Win32 window program: the floor the tool's start-up is compared with.
// Built several times, each rung adding one thing the tool has (bench/wine/CMakeLists.txt):
//   MIN_MANIFEST  the tool's manifest: common controls v6, DPI awareness, elevation
//   MIN_COMCTL    common controls initialised as the tool does
//   MIN_PICTURES  COM, the tool's icon and its two PNGs decoded by WIC and blended
//   MIN_EDIT      the tool's form size and its log: a subclassed multi-line EDIT
//   MIN_BAR       its progress bar: a CS_OWNDC window, drawn with the PROGRESS theme where one is on
//   MIN_CONTROLS  the rest of its 13 child windows: 2 panels, 5 labels, 2 pictures, 2 buttons, 6 fonts
#include <windows.h>

#if defined(MIN_COMCTL)
#include <commctrl.h>
#endif
#if defined(MIN_PICTURES)
#include <objbase.h>
#include <wincodec.h>

#include <initializer_list>
#endif
#if defined(MIN_BAR)
#include <uxtheme.h>
#include <vssym32.h>
#endif

namespace {

#if defined(MIN_PICTURES)
// A null bitmap means there is nothing to draw; Blend tests that field alone and ignores the
// sizes.
struct Picture {
    HBITMAP bitmap = nullptr;
    int width = 0, height = 0;
};
// wWinMain fills both before it creates the window, so painting finds them ready. The picture
// controls keep pointers to these globals, not copies.
Picture leftPicture, headerPicture;

// As the tool's Image does: the PNG from RCDATA through WIC into a premultiplied DIB section.
Picture Decode(const wchar_t* name) {
    Picture p;
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC res = FindResourceW(module, name, MAKEINTRESOURCEW(10));
    if (!res) return p;
    DWORD size = SizeofResource(module, res);
    // Resource memory belongs to the module and needs no freeing. The WIC stream reads it in
    // place, without a copy of the PNG.
    const void* data = LockResource(LoadResource(module, res));
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    // Each step uses the pointer the step before it produced, so the chain stops at the first
    // failure. Interfaces not yet created then stay null, and p keeps its null bitmap.
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
        SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), size)) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnLoad, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                        WICBitmapPaletteTypeCustom))) {
        UINT w = 0, h = 0;
        converter->GetSize(&w, &h);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = static_cast<LONG>(w);
        // A negative height makes the DIB top-down, the row order in which CopyPixels writes. With
        // a positive height the picture would come out upside down.
        bi.bmiHeader.biHeight = -static_cast<LONG>(h);
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        p.bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        // At 32 bits per pixel a row needs no padding, so the stride is w * 4. A 145 by 171
        // picture would give a stride of 580 bytes and a buffer of 99,180.
        if (p.bitmap) converter->CopyPixels(nullptr, w * 4, w * h * 4, static_cast<BYTE*>(bits));
        p.width = static_cast<int>(w);
        p.height = static_cast<int>(h);
    }
    // This runs after success and failure alike, last created first, and skips the interfaces that
    // were never made. The bitmap holds its own pixels and doesn't need them any more.
    for (IUnknown* u : {static_cast<IUnknown*>(converter), static_cast<IUnknown*>(frame),
                        static_cast<IUnknown*>(decoder), static_cast<IUnknown*>(stream), static_cast<IUnknown*>(factory)})
        if (u) u->Release();
    return p;
}

void Blend(HDC dc, const Picture& p, int x, int y) {
    if (!p.bitmap) return;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, p.bitmap);
    // AC_SRC_ALPHA takes each pixel's own alpha and expects premultiplied colours, which the PBGRA
    // conversion in Decode supplies. The constant 255 adds no further transparency.
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(dc, x, y, p.width, p.height, memory, 0, 0, p.width, p.height, blend);
    // The bitmap must leave this DC before the DC is deleted: a bitmap can be selected into just
    // one DC at a time, and the next paint selects it into a new one.
    SelectObject(memory, old);
    DeleteDC(memory);
}
#endif

#if defined(MIN_EDIT)
// The stock DC brush takes its colour from the DC, so there is no brush to create or delete. The
// colour stays set on the DC after the call.
void Fill(HDC dc, const RECT& rc, COLORREF color) {
    SetDCBrushColor(dc, color);
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

UINT dpi = 96;
// MulDiv rounds to the nearest integer: at 120 dpi, 13 becomes 16 (16.25) and 15 becomes 19
// (18.75).
int Scale(int value96) { return MulDiv(value96, static_cast<int>(dpi), 96); }

HFONT MakeFont(const wchar_t* face, int pixelHeight, bool bold = false) {
    LOGFONTW lf{};
    // A negative height asks for the character height without internal leading; a positive one
    // would mean the whole cell and give smaller letters.
    lf.lfHeight = -Scale(pixelHeight);
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
    return CreateFontIndirectW(&lf);
}

// The child windows' own state, found through GWLP_USERDATA as the tool's controls are.
struct Child {
    enum Kind { Panel, Label, Picture, Button, Bar } kind;
    COLORREF background;
    HFONT font;
#if defined(MIN_PICTURES)
    // The leading :: is needed because the enumerator Picture hides the struct of that name inside
    // Child.
    const ::Picture* picture = nullptr;
#endif
#if defined(MIN_BAR)
    // Opened by the bar's first paint that finds theming on, and closed in WM_NCDESTROY. While it
    // is null the bar shows its background colour alone.
    HTHEME theme = nullptr;
#endif
};

LRESULT CALLBACK ChildProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* c = reinterpret_cast<Child*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // MakeChild passes the Child as the creation parameter, and here it is tied to the window.
    // Messages that come before this one find no state and go to DefWindowProcW.
    if (msg == WM_NCCREATE) {
        c = static_cast<Child*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
    }
    if (!c) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
    case WM_ERASEBKGND:
        // WM_PAINT fills the whole client area itself, so erasing first would just add flicker.
        return 1;
    case WM_NCHITTEST:
        // The mouse passes through labels and pictures to the window beneath them, such as the
        // header panel.
        if (c->kind == Child::Label || c->kind == Child::Picture) return HTTRANSPARENT;
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        Fill(dc, rc, c->background);
        wchar_t text[256];
        // Text beyond 255 characters is cut to fit the buffer with its terminator. Empty text
        // gives n = 0.
        const int n = GetWindowTextW(hwnd, text, 256);
        HGDIOBJ old = SelectObject(dc, c->font);
        SetBkMode(dc, TRANSPARENT);
        switch (c->kind) {
        case Child::Panel:
            // The panel's bottom row of pixels becomes a separating line: with a client height of
            // 40 it covers row 39.
            Fill(dc, RECT{rc.left, rc.bottom - 1, rc.right, rc.bottom}, RGB(43, 87, 154));
            break;
        case Child::Label:
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            DrawTextW(dc, text, n, &rc, DT_LEFT | DT_TOP | DT_NOPREFIX | DT_WORDBREAK);
            break;
        case Child::Picture:
#if defined(MIN_PICTURES)
            if (c->picture) Blend(dc, *c->picture, 0, 0);
#endif
            break;
        case Child::Button:
            // Fill left the DC brush at the button's own background colour; without this change
            // the frame would be invisible.
            SetDCBrushColor(dc, RGB(24, 50, 88));
            FrameRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
            SetTextColor(dc, RGB(255, 255, 255));
            DrawTextW(dc, text, n, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            break;
        case Child::Bar:
#if defined(MIN_BAR)
            if (!c->theme && IsAppThemed()) c->theme = OpenThemeData(hwnd, L"PROGRESS");
            if (c->theme) DrawThemeBackground(c->theme, dc, PP_BAR, 0, &rc, nullptr);
#endif
            break;
        }
        // The bar's class has CS_OWNDC, so its DC keeps its settings between paints; the font must
        // not stay selected in it.
        SelectObject(dc, old);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_NCDESTROY:
#if defined(MIN_BAR)
        if (c->theme) CloseThemeData(c->theme);
#endif
        // Later messages then take the no-state path above. The Child itself lives in the children
        // array and isn't freed here.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

[[maybe_unused]] void RegisterChildClass(const wchar_t* name, HCURSOR cursor = nullptr, UINT style = 0) {
    WNDCLASSEXW wc{sizeof(wc)};
    wc.style = CS_HREDRAW | CS_VREDRAW | style;
    wc.lpfnWndProc = ChildProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = cursor ? cursor : LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

// Position and size are given in 96-dpi units, relative to the parent's client area, and scaled
// here, so dpi must be set before the first call.
HWND MakeChild(HWND parent, const wchar_t* className, const wchar_t* text, int x, int y, int w, int h, int id,
               Child* state, DWORD style = 0, DWORD exStyle = 0) {
    HWND hwnd = CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, Scale(x),
                                Scale(y), Scale(w), Scale(h), parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                GetModuleHandleW(nullptr), state);
    // A null state, as the log has, skips this; CreateChildren sends the log its font itself.
    if (hwnd && state) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), FALSE);
    return hwnd;
}

// The subclass the tool puts on its log, for assistive technology: one more hop per message.
LRESULT CALLBACK LogSubclass(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR) {
    // The subclass has to come off before the window is gone. The message still goes on down the
    // chain afterwards.
    if (msg == WM_NCDESTROY) RemoveWindowSubclass(hwnd, LogSubclass, id);
    return DefSubclassProc(hwnd, msg, wp, lp);
}

HFONT formFont = nullptr;
HWND logWindow = nullptr;
// Kept for the windows' life; no function-local statics, whose guards would pull in more of the runtime.
Child children[12];
// The next free slot. The bar takes one and MIN_CONTROLS eleven, which fills all 12, so a further
// control needs a larger array.
int childCount = 0;
// The array never moves, so a returned pointer stays valid as more children are added, and a
// window can hold it in GWLP_USERDATA.
[[maybe_unused]] Child* Keep(Child c) {
    children[childCount] = c;
    return &children[childCount++];
}

void CreateChildren(HWND form) {
    // This comes first because MakeFont and MakeChild both scale by dpi; fonts or windows made
    // earlier would get the 96-dpi size.
    dpi = GetDpiForWindow(form);
    formFont = MakeFont(L"Segoe UI", 12);
    // The EDIT class is the system's and has its own window procedure, so no Child goes with it.
    logWindow = MakeChild(form, L"EDIT", L"", 10, 286, 604, 114, 10, nullptr,
                          ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP,
                          WS_EX_CLIENTEDGE);
    SendMessageW(logWindow, WM_SETFONT, reinterpret_cast<WPARAM>(formFont), FALSE);
    SetWindowSubclass(logWindow, LogSubclass, 1, 0);
#if defined(MIN_BAR)
    constexpr COLORREF kWhite = RGB(255, 255, 255);
    RegisterChildClass(L"MinBar", nullptr, CS_OWNDC);
    MakeChild(form, L"MinBar", L"", 10, 430, 604, 30, 11, Keep({Child::Bar, kWhite, formFont}));
#endif
#if defined(MIN_CONTROLS)
    // kWhite comes from the MIN_BAR block and the picture field from MIN_PICTURES, so this rung
    // builds only on top of both.
    constexpr COLORREF kHeader = RGB(240, 243, 249);
    RegisterChildClass(L"MinPanel");
    RegisterChildClass(L"MinLabel");
    RegisterChildClass(L"MinPicture");
    RegisterChildClass(L"MinButton", LoadCursorW(nullptr, IDC_HAND));
    const HFONT tahoma13 = MakeFont(L"Tahoma", 13), segoe13 = MakeFont(L"Segoe UI", 13);
    Child* footer = Keep({Child::Panel, kWhite, formFont});
    Child* header = Keep({Child::Panel, kHeader, formFont});
    Child* quit = Keep({Child::Button, RGB(37, 74, 131), tahoma13});
    Child* repair = Keep({Child::Button, RGB(37, 74, 131), MakeFont(L"Tahoma", 21, true)});
    Child* instruction = Keep({Child::Label, kWhite, segoe13});
    Child* title = Keep({Child::Label, kHeader, MakeFont(L"Tahoma", 13, true)});
    Child* subtitle = Keep({Child::Label, kHeader, formFont});
    Child* caption = Keep({Child::Label, kWhite, segoe13});
    Child* logCaption = Keep({Child::Label, kWhite, formFont});
    Child* left = Keep({Child::Picture, kWhite, formFont});
    Child* logo = Keep({Child::Picture, kHeader, formFont});
    left->picture = &leftPicture;
    logo->picture = &headerPicture;
    // A panel must exist before the controls placed in it. The footer spans 465 to 505, the bottom
    // of the form's client area, and WS_CLIPCHILDREN keeps its fill from painting over its button.
    HWND footerWindow = MakeChild(form, L"MinPanel", L"", 0, 465, 624, 40, 1, footer, WS_CLIPCHILDREN);
    // Coordinates are the footer's: 539 + 80 = 619 of 624 across and 5 + 30 = 35 of 40 down, which
    // leaves 5 units at the right and below.
    MakeChild(footerWindow, L"MinButton", L"Koniec", 539, 5, 80, 30, 2, quit, WS_TABSTOP);
    MakeChild(form, L"MinPicture", L"", 8, 88, 145, 171, 3, left);
    MakeChild(form, L"MinLabel",
              L"Naciśnij przycisk napraw w celu przeprowadzenia naprawy pliku exe programu na twoim komputerze. "
              L"Poniżej w oknie Log wyświetlą się informacje jakie pliki udało się naprawić.",
              212, 88, 380, 81, 4, instruction);
    HWND headerWindow = MakeChild(form, L"MinPanel", L"", 0, 0, 624, 70, 5, header, WS_CLIPCHILDREN);
    MakeChild(headerWindow, L"MinLabel", L"Naprawa istniejącej instalacji programu", 15, 15, 500, 17, 6, title);
    MakeChild(headerWindow, L"MinLabel", L"Program do naprawy programu Kordavo", 20, 37, 500, 15, 7, subtitle);
    MakeChild(headerWindow, L"MinPicture", L"", 554, 0, 70, 69, 8, logo);
    MakeChild(form, L"MinButton", L"Napraw program", 236, 177, 265, 84, 9, repair, WS_TABSTOP);
    MakeChild(form, L"MinLabel", L"Pobieranie plików", 10, 405, 604, 20, 12, caption);
    MakeChild(form, L"MinLabel", L"Log z procedury naprawy programu:", 10, 265, 230, 15, 13, logCaption);
#endif
}
#endif

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
#if defined(MIN_EDIT)
        RECT rc;
        GetClientRect(hwnd, &rc);
        // The form's WS_CLIPCHILDREN style keeps this fill off the child windows.
        Fill(dc, rc, RGB(255, 255, 255));
#else
        TextOutW(dc, 10, 10, L"Hello", 5);
#endif
#if defined(MIN_PICTURES) && !defined(MIN_CONTROLS)
        // Without the picture controls the form draws both pictures itself, the left one at the
        // place its control takes in the next rung.
        Blend(dc, leftPicture, 8, 88);
        Blend(dc, headerPicture, 326, 0);  // within the bare window's width
#endif
        EndPaint(hwnd, &ps);
        return 0;
    }
#if defined(MIN_EDIT)
    case WM_ERASEBKGND:
        return 1;
    // A read-only EDIT asks for its colours with WM_CTLCOLORSTATIC, not WM_CTLCOLOREDIT. The
    // returned brush is the system's and must not be deleted.
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        SetBkColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_WINDOW));
        SetTextColor(reinterpret_cast<HDC>(wp), GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
#endif
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
#if defined(MIN_COMCTL)
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
#endif
#if defined(MIN_PICTURES)
    // Decode creates its WIC factory through COM, so this has to come before both calls.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    leftPicture = Decode(L"LEFT_PNG");
    headerPicture = Decode(L"HEADER_PNG");
#endif
    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour used as a class brush needs the + 1, so that colour index 0 isn't taken for
    // no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"MinWindow";
#if defined(MIN_PICTURES)
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
#endif
#if defined(MIN_EDIT)
    // The tool's form: its style and client size, centred on the screen.
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    RECT rc{0, 0, 624, 505};
    // Grows the client rectangle by the frame and caption, which makes left and top negative;
    // hence the subtractions below. With 8-pixel side borders, -8 to 632 gives a width of 640.
    AdjustWindowRectEx(&rc, style, FALSE, 0);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    wc.style = CS_HREDRAW | CS_VREDRAW;
#else
    const DWORD style = WS_OVERLAPPEDWINDOW;
    const int x = CW_USEDEFAULT, y = CW_USEDEFAULT, w = 400, h = 300;
#endif
    if (!RegisterClassExW(&wc)) return 1;
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Minimal window", style, x, y, w, h, nullptr, nullptr,
                                instance, nullptr);
    if (!hwnd) return 1;
#if defined(MIN_EDIT)
    // The children are made while the form is still hidden, so it first appears complete.
    CreateChildren(hwnd);
#endif
    ShowWindow(hwnd, show);
    // Paints at once, before the message loop starts, instead of waiting for the queue to empty.
    UpdateWindow(hwnd);
    MSG msg;
    // GetMessageW returns 0 for the WM_QUIT that WM_DESTROY posts and -1 on an error; > 0 ends the
    // loop on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
#if defined(MIN_PICTURES)
    // Decode has already released its interfaces, so none outlives COM here.
    CoUninitialize();
#endif
    return 0;
}
