/*
 * Tests a named single-instance lock against the real Win32 mutex. A first lock creates and owns
 * the mutex, while a lock made on another thread finds it already running and cannot take it with
 * a zero wait. Once the first lock is closed, a new lock owns the mutex at once. Further cases
 * show that wait_for_turn(0) acquires both an existing unowned mutex and an abandoned one, and
 * that a bad name raises an Error naming CreateMutexW.
 */
#include "app/single_instance_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/error.h"

namespace quarn {
namespace {

// Process id plus tick count make a clash with other processes running these tests unlikely.
std::string unique_name() {
    return "Local\\QUARNTrayLiteTestLock" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(::GetTickCount64());
}

TEST(SingleInstanceLockTest, FirstOwnsSecondFromAnotherThreadWaitsItsTurn) {
    const std::string name = unique_name();
    SingleInstanceLock first(name);
    EXPECT_FALSE(first.already_running());
    EXPECT_TRUE(first.owns_mutex());
    // The owning thread's zero wait succeeds, since a Win32 mutex can be re-entered by the thread
    // that owns it.
    EXPECT_TRUE(first.wait_for_turn(0));

    // Ownership belongs to a thread: another thread's copy finds the mutex held.
    std::thread([&] {
        SingleInstanceLock second(name);
        EXPECT_TRUE(second.already_running());
        EXPECT_FALSE(second.owns_mutex());
        // A zero wait only polls, so while the first thread still owns the mutex it returns false
        // at once.
        EXPECT_FALSE(second.wait_for_turn(0));
        second.close();
        second.close();  // twice is harmless
        EXPECT_FALSE(second.has_handle());
    }).join();

    first.close();
    first.close();
    // Once the first is closed, a new lock creates and owns the mutex at once.
    std::thread([&] {
        // A fresh thread, so owning at once shows the mutex was freed rather than re-entered by
        // the test thread.
        SingleInstanceLock third(name);
        EXPECT_FALSE(third.already_running());
        EXPECT_TRUE(third.owns_mutex());
    }).join();
}

TEST(SingleInstanceLockTest, ExistingButUnownedMutexIsAcquiredByTheZeroWait) {
    const std::string name = unique_name();
    // Created without initial ownership, the mutex exists but no thread holds it.
    HANDLE unowned = ::CreateMutexW(nullptr, FALSE, std::wstring(name.begin(), name.end()).c_str());
    ASSERT_TRUE(unowned);
    SingleInstanceLock lock(name);
    EXPECT_TRUE(lock.already_running());
    EXPECT_FALSE(lock.owns_mutex());
    EXPECT_TRUE(lock.wait_for_turn(0));
    EXPECT_TRUE(lock.owns_mutex());
    lock.close();
    ::CloseHandle(unowned);
}

TEST(SingleInstanceLockTest, AbandonedMutexCountsAsAcquired) {
    const std::string name = unique_name();
    const std::wstring wide(name.begin(), name.end());
    HANDLE left_behind = nullptr;
    // An owner thread that ends without releasing leaves the mutex abandoned.
    std::thread([&] { left_behind = ::CreateMutexW(nullptr, TRUE, wide.c_str()); }).join();
    ASSERT_TRUE(left_behind);
    SingleInstanceLock lock(name);
    EXPECT_TRUE(lock.already_running());
    // Win32 reports an abandoned mutex as WAIT_ABANDONED, which the lock treats as acquired.
    EXPECT_TRUE(lock.wait_for_turn(0));
    lock.close();
    ::CloseHandle(left_behind);
}

TEST(SingleInstanceLockTest, InvalidNameReportsTheErrorCode) {
    try {
        SingleInstanceLock lock("Bad\\Namespace\\" + unique_name());
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(e.message().find("] CreateMutexW failed"), std::string::npos) << e.message();
        // rfind at position 0 checks that the message begins with "[Errno ".
        EXPECT_EQ(e.message().rfind("[Errno ", 0), 0u);
    }
}

}  // namespace
}  // namespace quarn
