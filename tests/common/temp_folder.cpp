/*
 * Holds a single-threaded COM apartment for a scope, undoing only an initialisation that
 * succeeded.
 */
#include "common/temp_folder.h"

#include <objbase.h>
#include <windows.h>

namespace fixtest {

ComApartment::ComApartment()
    : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
    if (initialised_) CoUninitialize();
}

}  // namespace fixtest
