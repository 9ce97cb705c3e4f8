/*
 * Checks fix::RandomTextFrom through a 32-bit number source that the caller passes in. A generator
 * with a fixed seed makes the statistical test repeat exactly, and a scripted list of numbers
 * shows which draws are used and which are thrown away.
 */
#include "core/random_text.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

const std::wstring kAlphabet = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";

TEST(RandomText, LengthAndAlphabet) {
    std::mt19937 gen(7);
    auto source = [&] { return static_cast<uint32_t>(gen()); };
    EXPECT_EQ(fix::RandomTextFrom(0, kAlphabet, source), L"");
    EXPECT_EQ(fix::RandomTextFrom(-3, kAlphabet, source), L"");
    std::set<wchar_t> seen;
    for (int i = 0; i < 200; ++i) {
        std::wstring t = fix::RandomTextFrom(12, kAlphabet, source);
        ASSERT_EQ(t.size(), 12u);
        for (wchar_t c : t) {
            ASSERT_NE(kAlphabet.find(c), std::wstring::npos);
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), kAlphabet.size());  // every character can come up, the last ones too
}

TEST(RandomText, DrawsInTheBiasedTailAreRedrawn) {
    // 2^32 = 69273666 * 62 + 4: the four highest values would favour 'a'..'d'.
    std::vector<uint32_t> values = {0xFFFFFFFFu, 0xFFFFFFFCu, 61u, 0xFFFFFFFDu, 62u};
    size_t next = 0;
    auto source = [&] { return values.at(next++); };
    // 61 % 62 = 61 picks '0', the last character, and 62 % 62 = 0 picks 'a'. The other three draws
    // are 0xFFFFFFFC or higher and yield nothing.
    EXPECT_EQ(fix::RandomTextFrom(2, kAlphabet, source), L"0a");
    EXPECT_EQ(next, values.size());
}

}  // namespace
