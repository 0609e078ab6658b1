/*
 * Checks Windows API behaviour as the platform layer supplies it: HRESULT macros, GUID text,
 * critical sections, events, mutexes, threads, system time, UTF-8 conversion and ComPtr reference
 * counting. Each test creates the objects it checks and closes them itself. The clock replaced
 * through platform::SetClock is global, so that test puts the default back as soon as it has read
 * the time.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <objbase.h>
#include <platform/clock.h>
#include <windows.h>
#include <wrl/client.h>
#include "support/bounded_wait.h"

TEST(HResult, FromWin32)
{
    // Each expected value is 0x8007 (the failure bit plus the Win32 facility) over the Win32 code
    // in the low 16 bits. ERROR_SUCCESS maps to S_OK rather than to a failure, and S_FALSE still
    // counts as success.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), static_cast<HRESULT>(0x8007139F));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MORE_DATA), static_cast<HRESULT>(0x800700EA));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), static_cast<HRESULT>(0x80070490));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), static_cast<HRESULT>(0x8007048F));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_TIMEOUT), static_cast<HRESULT>(0x800705B4));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

DEFINE_GUID(kId, 0x9DF42396, 0x2789, 0x44F7, 0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04);

TEST(Guid, TextRoundTrip)
{
    // A GUID in braces is 38 characters, so StringFromGUID2 needs 39 with the terminator and
    // returns that count; with only 38 it returns 0.
    wchar_t text[39];
    ASSERT_EQ(StringFromGUID2(kId, text, 39), 39);
    EXPECT_STREQ(text, L"{9DF42396-2789-44F7-803B-10299788AF04}");
    EXPECT_EQ(StringFromGUID2(kId, text, 38), 0);
    GUID parsed{};
    // Parsing ignores case: the lower-case text yields the same GUID that was printed in upper
    // case.
    ASSERT_EQ(CLSIDFromString(L"{9df42396-2789-44f7-803b-10299788af04}", &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, kId));
    // Empty text, a digit short, a trailing character, no braces, an underscore for a hyphen and a
    // non-hex digit are each rejected with CO_E_CLASSSTRING.
    for (const wchar_t *bad : {L"", L"{9DF42396-2789-44F7-803B-10299788AF0}",
                               L"{9DF42396-2789-44F7-803B-10299788AF04}x", L"9DF42396-2789-44F7-803B-10299788AF04",
                               L"{9DF42396_2789-44F7-803B-10299788AF04}", L"{9DF4239G-2789-44F7-803B-10299788AF04}"})
        EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING) << bad;
}

TEST(CriticalSectionTest, RecursiveAndExclusive)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owner may enter again while another thread's TryEnter fails, and both Leave calls are
    // needed before a second thread can get in.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    std::atomic<bool> otherGot{false};
    std::thread t([&] { otherGot = TryEnterCriticalSection(&cs); });
    t.join();
    EXPECT_FALSE(otherGot);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread t2([&] {
        otherGot = TryEnterCriticalSection(&cs);
        // t2 leaves again when it got in, so DeleteCriticalSection is not called on an owned
        // section.
        if (otherGot) LeaveCriticalSection(&cs);
    });
    t2.join();
    EXPECT_TRUE(otherGot);
    DeleteCriticalSection(&cs);
}

TEST(Events, AutoAndManualReset)
{
    HANDLE autoEv = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The auto-reset event starts set: the first zero-timeout wait takes the signal and the second
    // times out, while the manual event, once SetEvent runs, stays set through both of its waits.
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(manual, 10), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    HANDLE both[] = {autoEv, manual};
    // The auto-reset signal was taken above, so only index 1 is signalled and the wait-any reports
    // WAIT_OBJECT_0 + 1.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(CloseHandle(autoEv));
    // A second close of the same handle fails with ERROR_INVALID_HANDLE, and a wait on it returns
    // WAIT_FAILED.
    EXPECT_FALSE(CloseHandle(autoEv));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_FAILED);
    CloseHandle(manual);
}

// Waiting for several objects at once must not take some of them and then report a timeout:
// a set auto-reset event stays set when the wait for all does not succeed.
TEST(Events, WaitForAllTakesNothingItDoesNotReport)
{
    HANDLE set = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE unset = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[] = {set, unset};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_FAILED); // not supported here
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // The refused wait left the auto-reset event set, which this wait shows by taking it.
    EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
    // One object is the plain single wait.
    SetEvent(set);
    // With a count of one, the wait-for-all flag is accepted and acts as a wait on both[0].
    EXPECT_EQ(WaitForMultipleObjects(1, both, TRUE, 0), WAIT_OBJECT_0);
    CloseHandle(set);
    CloseHandle(unset);
}

// UTC from the clock's FILETIME scale, broken down with its milliseconds.
TEST(Time, SystemTimeFromTheClock)
{
    struct FixedClock : platform::Clock {
        // The value is whole seconds plus 1234567 units of 100 ns, which is 123.4567 ms;
        // GetSystemTime truncates that to 123.
        int64_t SystemTime100ns() override { return 133485408001234567LL; } // 2024-01-01 00:00:00.123 UTC
    } fixed;
    // The clock is global, so the default is restored right after the single read and before any
    // expectation runs.
    platform::SetClock(&fixed);
    SYSTEMTIME st{};
    GetSystemTime(&st);
    platform::SetClock(nullptr);
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wDayOfWeek, 1); // a Monday
    EXPECT_EQ(st.wHour, 0);
    EXPECT_EQ(st.wMinute, 0);
    EXPECT_EQ(st.wSecond, 0);
    EXPECT_EQ(st.wMilliseconds, 123);
}

// Thread body for the test below: it sleeps 20 ms, sets the event passed as its argument and exits
// with code 7.
DWORD WINAPI SetAfterDelay(LPVOID p)
{
    Sleep(20);
    SetEvent(static_cast<HANDLE>(p));
    return 7;
}

TEST(Threads, RunSignalAndExitCode)
{
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD tid = 0;
    HANDLE th = CreateThread(nullptr, 0, SetAfterDelay, ev, CREATE_SUSPENDED, &tid);
    ASSERT_NE(th, nullptr);
    EXPECT_NE(tid, 0u);
    // Created suspended, the thread has not begun its 20 ms sleep, so 50 ms pass with the event
    // unset and the exit code still STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(ev, 50), static_cast<DWORD>(WAIT_TIMEOUT)); // suspended
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(th, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    ResumeThread(th);
    // The thread handle becomes signalled once the thread has exited; by then the event is set and
    // the exit code is the body's 7.
    EXPECT_EQ(WaitForSingleObject(th, testsupport::kFailBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(th, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(th);
    CloseHandle(ev);
}

TEST(Mutexes, OwnerRecursionAndRelease)
{
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // recursive for its owner
    DWORD other = 0;
    std::thread t([&] { other = WaitForSingleObject(m, 10); });
    t.join();
    EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    // Two waits took ownership twice, so two releases are needed; the third finds no ownership and
    // fails with ERROR_NOT_OWNER.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(m);

    // The first create must report ERROR_SUCCESS, so no mutex of that name may still be open; the
    // second create opens the same object and reports ERROR_ALREADY_EXISTS.
    HANDLE a = CreateMutexW(nullptr, FALSE, L"camlumen-test-mutex");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE b = CreateMutexW(nullptr, FALSE, L"camlumen-test-mutex");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    // Ownership taken through a blocks a wait through b on another thread, since both handles name
    // one mutex.
    std::thread t2([&] { other = WaitForSingleObject(b, 10); });
    t2.join();
    EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT));
    ReleaseMutex(b); // same object, same owner
    CloseHandle(a);
    CloseHandle(b);
}

TEST(Strings, Utf8RoundTrip)
{
    // 8 ASCII bytes, 2 for U+00E9 and 3 for U+20AC make 13 bytes; with length -1 the terminator is
    // converted and counted too, giving 11 wide characters and 14 bytes on the way back.
    const char *utf8 = "Zendari \xC3\xA9\xE2\x82\xAC";
    wchar_t wide[32];
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 32);
    EXPECT_EQ(n, 11);
    EXPECT_STREQ(wide, L"Zendari \u00e9\u20ac");
    char back[32];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, -1, back, 32, nullptr, nullptr), 14);
    EXPECT_STREQ(back, utf8);
    // A 3-character buffer is too small for the 11, so the call returns 0 and sets
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// Four-byte sequences and malformed input: a malformed string is taken byte by byte, or refused
// with MB_ERR_INVALID_CHARS.
TEST(Strings, Utf8EdgeCases)
{
    struct Case {
        const char *bytes;
        std::wstring wide;
    } cases[] = {
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"a\xC3", std::wstring{L'a', wchar_t(0xC3)}},                                       // cut short
        {"\xC3(\xC3\xA9", std::wstring{wchar_t(0xC3), L'(', wchar_t(0xC3), wchar_t(0xA9)}}, // bad continuation
        {"\xFF", std::wstring{wchar_t(0xFF)}},                                              // no such lead byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        // An explicit length keeps the terminator out of the conversion and out of the returned
        // count.
        int len = int(std::char_traits<char>::length(c.bytes));
        wchar_t wide[8] = {};
        // Once any byte is malformed, the whole string is mapped byte by byte, so even the valid
        // C3 A9 in the third case comes out as two characters, 0xC3 and 0xA9.
        ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.bytes, len, wide, 8), int(c.wide.size()));
        EXPECT_EQ(std::wstring(wide, c.wide.size()), c.wide);
    }
    wchar_t wide[8];
    // With MB_ERR_INVALID_CHARS the same cut-short sequence fails instead, returning 0.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3", 2, wide, 8), 0);
    EXPECT_EQ(GetLastError(), 1113u);

    const wchar_t smile[] = L"\U0001F600";
    char bytes[8] = {};
    // A length of 1 covers the whole emoji, so a single wchar_t holds U+1F600 here and converts to
    // its four UTF-8 bytes.
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, smile, 1, bytes, 8, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(bytes, 4), "\xF0\x9F\x98\x80");
}

namespace
{
// Reference counts on a stack object: refs starts at 1 for the test's own hold, and Release only
// decrements and never deletes, so refs can still be read after every ComPtr has let go.
// QueryInterface answers only IID_IUnknown and AddRefs what it hands out.
struct Counted : IUnknown {
    LONG refs = 1;
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid != IID_IUnknown) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }
};
} // namespace

TEST(ComPtrTest, ReferenceCounting)
{
    Counted obj;
    {
        // Wrapping the raw pointer AddRefs (2), As goes through QueryInterface (3), assigning null
        // releases (2), and leaving the scope releases p (back to 1).
        Microsoft::WRL::ComPtr<IUnknown> p(&obj);
        EXPECT_EQ(obj.refs, 2);
        Microsoft::WRL::ComPtr<IUnknown> q;
        EXPECT_EQ(p.As(&q), S_OK);
        EXPECT_EQ(obj.refs, 3);
        q = nullptr;
        EXPECT_EQ(obj.refs, 2);
        EXPECT_TRUE(IsEqualGUID(__uuidof(IUnknown), IID_IUnknown));
        EXPECT_TRUE(IsEqualGUID(__uuidof(*p.Get()), IID_IUnknown));
    }
    EXPECT_EQ(obj.refs, 1);
}
