#pragma once
// The visual styles' owner, apart from handle.h so that only its users take in <uxtheme.h>.
#include <windows.h>
#include <uxtheme.h>

#include "base/handle.h"

namespace fix::base {

inline void CloseTheme(HTHEME t) { CloseThemeData(t); }
using UniqueTheme = UniqueHandle<HTHEME, CloseTheme>;

}  // namespace fix::base
