#pragma once
#include "build_config.h"

namespace fix {

struct Edition {
    const wchar_t* name;
    const wchar_t* uninstallKey;  // GUID, the whole key name below ...\Uninstall
    const wchar_t* address;       // the v2 address; version 3 installs swap the segment to v3
};

// Identifiers of the three editions' uninstall entries.
inline constexpr const wchar_t* kKeyTovi = L"5B2E7A90-3C41-4F6D-9E08-71A4C2D6B953";
inline constexpr const wchar_t* kKeyMernal = L"A47C19E2-8D05-4B3A-B6F1-2E9D50C3B716";
inline constexpr const wchar_t* kKeyQuessa = L"0D93F6B4-E27A-4C58-81BD-C6054F3E92A0";

// Processed everywhere in this order.
inline constexpr Edition kEditions[3] = {
    {L"Tovi", kKeyTovi, L"https://" FIX_DOWNLOAD_HOST L"/download/data-fix/v2/kordavo.Tovi.zip"},
    {L"Mernal", kKeyMernal, L"https://" FIX_DOWNLOAD_HOST L"/download/data-fix/v2/kordavo.Mernal.zip"},
    {L"Quessa", kKeyQuessa, L"https://" FIX_DOWNLOAD_HOST L"/download/data-fix/v2/kordavo.Quessa.zip"},
};

inline constexpr const wchar_t* kUninstallRoot = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

}  // namespace fix
