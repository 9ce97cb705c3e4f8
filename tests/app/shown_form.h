#pragma once
// The tool's window made and shown as the tool shows it, in front, with the pointer away from it.
#include <gtest/gtest.h>
#include <windows.h>

#include "common/temp_folder.h"
#include "ufix.h"

namespace fixtest {

class ShownForm : public ::testing::Test {
protected:
    void SetUp() override {
        SetCursorPos(0, 0);  // no hover colours from wherever the pointer happens to be
        form.CreateCentred();
        form.Show();
        SetForegroundWindow(form.hwnd());
    }

    ComApartment com;  // before the form, which it outlives
    TFfix form;
};

}  // namespace fixtest
