#include "ui/image.h"

#include <oleacc.h>
#include <wincodec.h>

#include <algorithm>

namespace ui {

using fix::base::UniqueCom;

Image::Image() { RegisterClass(L"FixImage"); }

std::optional<long> Image::AccessibleRole() const { return ROLE_SYSTEM_GRAPHIC; }

long Image::AccessibleState(long proxyState) const {
    return (proxyState & ~STATE_SYSTEM_FOCUSABLE) | STATE_SYSTEM_INVISIBLE;
}

void Image::AfterCreate() {
    if (!resource_) return;
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC res = FindResourceW(module, resource_, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!res) return;
    DWORD size = SizeofResource(module, res);
    const void* data = LockResource(LoadResource(module, res));
    if (!data || !size) return;

    // A picture that cannot be decoded is decoration lost, not a failure of the tool.
    UniqueCom<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.put()))))
        return;
    UniqueCom<IWICStream> stream;
    UniqueCom<IWICBitmapDecoder> decoder;
    UniqueCom<IWICBitmapFrameDecode> frame;
    UniqueCom<IWICFormatConverter> converter;
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), size)) ||
        FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnLoad, decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) || FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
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
    fix::base::UniqueBitmap bitmap(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || FAILED(converter->CopyPixels(nullptr, w * 4, w * h * 4, static_cast<BYTE*>(bits)))) return;
    bitmap_ = std::move(bitmap);
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
}

void Image::Paint(HDC dc, const RECT& client) {
    PaintBackground(dc, client);
    if (!bitmap_) return;
    const fix::base::UniqueMemoryDc memory(CreateCompatibleDC(dc));
    // Declared after the DC, so deselected before the DC goes: a bitmap left selected cannot be blended again.
    const auto picture = fix::base::SelectInto(memory.get(), bitmap_.get());
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    const int w = std::min<int>(width_, client.right), h = std::min<int>(height_, client.bottom);
    AlphaBlend(dc, 0, 0, w, h, memory.get(), 0, 0, w, h, blend);
}

LRESULT Image::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
    // Mouse input goes to the window underneath, as if the picture were not there.
    if (msg == WM_NCHITTEST) return HTTRANSPARENT;
    return Control::HandleMessage(msg, wp, lp);
}

}  // namespace ui
