#include "ui/image.h"

#include <wincodec.h>

namespace ui {

namespace {

template <typename T>
struct ComRelease {
    T* p = nullptr;
    ~ComRelease() { if (p) p->Release(); }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

}  // namespace

Image::Image() { RegisterClass(L"FixImage"); }

void Image::AfterCreate() {
    if (!resource_) return;
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC res = FindResourceW(module, resource_, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!res) return;
    DWORD size = SizeofResource(module, res);
    const void* data = LockResource(LoadResource(module, res));
    if (!data || !size) return;

    // A picture that cannot be decoded is decoration lost, not a failure of the tool.
    ComRelease<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))))
        return;
    ComRelease<IWICStream> stream;
    ComRelease<IWICBitmapDecoder> decoder;
    ComRelease<IWICBitmapFrameDecode> frame;
    ComRelease<IWICFormatConverter> converter;
    if (FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), size)) ||
        FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnLoad, &decoder)) ||
        FAILED(decoder->GetFrame(0, &frame)) || FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                     WICBitmapPaletteTypeCustom)))
        return;
    UINT w = 0, h = 0;
    converter->GetSize(&w, &h);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = static_cast<LONG>(w);
    bi.bmiHeader.biHeight = -static_cast<LONG>(h);
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    fix::win::UniqueBitmap bitmap(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || FAILED(converter->CopyPixels(nullptr, w * 4, w * h * 4, static_cast<BYTE*>(bits)))) return;
    bitmap_ = std::move(bitmap);
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
}

LRESULT Image::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCHITTEST) return HTTRANSPARENT;
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        RECT rc;
        GetClientRect(hwnd_, &rc);
        PaintBackground(dc, rc);
        if (bitmap_) {
            HDC mem = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(mem, bitmap_.get());
            BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
            int w = std::min<int>(width_, rc.right), h = std::min<int>(height_, rc.bottom);
            AlphaBlend(dc, 0, 0, w, h, mem, 0, 0, w, h, blend);
            // Deselect before the DC goes: a bitmap left selected cannot be blended again.
            SelectObject(mem, old);
            DeleteDC(mem);
        }
        EndPaint(hwnd_, &ps);
        return 0;
    }
    return Control::HandleMessage(msg, wp, lp);
}

}  // namespace ui
