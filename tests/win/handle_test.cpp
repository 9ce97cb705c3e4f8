// The owners: one release each, moves hand it over, and a release leaves the last error alone.
#include "base/handle.h"

#include <unknwn.h>

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using namespace fix::base;

// An owner that could be copied would close the same handle twice, so this type may only be moved,
// and the move may not throw.
static_assert(!std::is_copy_constructible_v<UniqueFile> && std::is_nothrow_move_constructible_v<UniqueFile>);
// COM pointers may be copied, because every copy can take a reference of its own and give back
// just that one.
static_assert(std::is_nothrow_copy_constructible_v<UniqueCom<IUnknown>> && std::is_nothrow_move_assignable_v<UniqueCom<IUnknown>>);
static_assert(!std::is_copy_constructible_v<WindowDc> && std::is_nothrow_move_constructible_v<WindowDc>);
static_assert(!std::is_copy_constructible_v<PaintDc>);

// The probe changes nothing about the handle. Its answer counts only right after a close, since a
// freed handle value can be given out again for a new object.
bool IsOpen(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != FALSE;
}

// An unnamed event is a kernel object released by CloseHandle as a file is, and it leaves nothing
// on disk.
UniqueFile OpenEvent() { return UniqueFile(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// Counts references, so a second Release or a missing one shows; it has no interface but IUnknown.
struct CountedUnknown : IUnknown {
    // The count starts at the one reference that the first UniqueCom takes over. Release never
    // deletes, so the object can live on the stack and its count can be read after the last owner
    // has gone.
    ULONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        *out = nullptr;
        if (riid != __uuidof(IUnknown)) return E_NOINTERFACE;
        *out = this;
        ++refs;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
};

TEST(Owners, MoveHandsOverTheOneRelease) {
    UniqueFile first = OpenEvent();
    // Kept aside because the owner no longer gives the value once it has been moved from.
    const HANDLE raw = first.get();
    UniqueFile second = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_TRUE(IsOpen(raw));
    UniqueFile third;
    third = std::move(second);
    EXPECT_TRUE(IsOpen(raw));
    third.reset();
    EXPECT_FALSE(IsOpen(raw));

    CountedUnknown object;
    {
        UniqueCom<IUnknown> a(&object);
        UniqueCom<IUnknown> b = std::move(a);
        // The single reference goes from a to b and back, so the count stays 1. At the end of the
        // block one of the two owners is empty, and a second Release would wrap the unsigned count
        // past 0.
        a = std::move(b);
        EXPECT_EQ(object.refs, 1u);
    }
    EXPECT_EQ(object.refs, 0u);
}

TEST(Owners, ComCopiesAndQueriesTakeOneReferenceEach) {
    CountedUnknown object;
    {
        UniqueCom<IUnknown> a(&object);
        UniqueCom<IUnknown> copy = a;
        EXPECT_EQ(object.refs, 2u);
        UniqueCom<IUnknown> assigned;
        assigned = copy;
        assigned = a;  // the reference it held goes as it takes a new one
        EXPECT_EQ(object.refs, 3u);
        // Self-assignment must end with the reference it began with: 3 before and 3 after.
        assigned = assigned;
        EXPECT_EQ(object.refs, 3u);

        const UniqueCom<IUnknown> same = a.query<IUnknown>();
        EXPECT_EQ(same.get(), &object);
        EXPECT_EQ(object.refs, 4u);
        EXPECT_FALSE(a.query<IStream>());
        EXPECT_FALSE(UniqueCom<IUnknown>().query<IUnknown>());
        // Filled with a real address first, so that the null found afterwards must come from the
        // refused query.
        void* raw = &object;
        EXPECT_EQ(a.query_to(__uuidof(IStream), &raw), E_NOINTERFACE);
        EXPECT_EQ(raw, nullptr);
        EXPECT_EQ(object.refs, 4u);
    }
    // Four owners (a, copy, assigned and same) have each released once, which takes 4 down to 0.
    EXPECT_EQ(object.refs, 0u);
}

// A release that fails the way closing a stale handle does.
void FailingClose(HANDLE) { SetLastError(ERROR_INVALID_HANDLE); }
void FailingRelease(HWND, HDC) { SetLastError(ERROR_INVALID_HANDLE); }

TEST(Owners, ReleaseKeepsTheLastError) {
    UniqueHandle<HANDLE, FailingClose> handle(reinterpret_cast<HANDLE>(1));
    UniqueWith<HWND, HDC, FailingRelease> dc(nullptr, reinterpret_cast<HDC>(1));
    // Set after both owners exist, so that what is read at the end can have been changed by the
    // two resets alone.
    SetLastError(ERROR_PATH_NOT_FOUND);
    handle.reset();
    dc.reset();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A file owner of -1 or of nullptr holds no handle: it is false and closes nothing.
int closes = 0;
void CountingClose(HANDLE) { ++closes; }

TEST(Owners, AFileOwnerOfEitherNoHandleValueIsEmpty) {
    for (const HANDLE none : {INVALID_HANDLE_VALUE, HANDLE{nullptr}}) {
        UniqueHandle<HANDLE, CountingClose, -1> owner(none);
        EXPECT_FALSE(owner);
        owner.reset();
    }
    EXPECT_EQ(closes, 0);
    UniqueHandle<HANDLE, CountingClose, -1>(reinterpret_cast<HANDLE>(4)).reset();
    EXPECT_EQ(closes, 1);  // control: a handle is closed
}

TEST(Owners, SelectedObjectPutsBackWhatWasThere) {
    UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    ASSERT_TRUE(dc);
    const HGDIOBJ before = GetCurrentObject(dc.get(), OBJ_BRUSH);
    const HGDIOBJ black = GetStockObject(BLACK_BRUSH);
    // The check inside the block could not show a change if the DC already held the black brush.
    ASSERT_NE(before, black);
    {
        SelectedObject selected = SelectInto(dc.get(), black);
        EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BRUSH), black);
    }
    EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BRUSH), before);
}

}  // namespace
