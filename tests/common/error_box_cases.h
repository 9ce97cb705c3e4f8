#pragma once
// What the error box shows for a text: a full stop is added only after a character above '.'.
// Host tests check the rule, the window tests the box that shows it.

namespace fixtest {

struct ErrorBoxCase {
    const wchar_t* text;
    const wchar_t* shown;
};

inline constexpr ErrorBoxCase kErrorBoxCases[] = {
    {L"", L""},
    {L"data error", L"data error."},
    {L"Error 42", L"Error 42."},
    {L"[C:\\x]", L"[C:\\x]."},
    {L"Stopped.", L"Stopped."},
    {L"Trailing ", L"Trailing "},
    {L"Two lines\r\n", L"Two lines\r\n"},
    {L"Careful!", L"Careful!"},
    {L"Zażółć", L"Zażółć."},
};

}  // namespace fixtest
