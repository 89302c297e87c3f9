// The store's "lock held" contracts are checked where the libraries carry their checks (the sanitizer build):
// an operation called without the lock it requires stops the process, and so does a tab replaced before its
// hot backup was deleted. A tab built off to the side needs no lock (the loader's tests fill such tabs).
#include <gtest/gtest.h>

#include <functional>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreBigFile.h"
#include "Apps/Folvia/core/FVStoreLoad.h"
#include "Apps/Folvia/core/FVStoreMacros.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "FVStoreTestSupport.h"
#include "velora/VClasses/Base/VAssert.h"

namespace {

TEST(FVStoreContractDeathTest, LockHeldOperationsRefuseToRunWithoutTheLock) {
    if (!VAssertsInLibraries())
        GTEST_SKIP() << "the libraries are built without their checks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    storetest::StoreSandbox box;
    box.Start();
    struct Case {
        const char *what;
        std::function<void()> misuse;
    };
    const Case cases[] = {
        {"open a file", [&] { FVStore::OpenFileLocked(box.File("a.txt").c_str(), nullptr); }},
        {"find a tab", [] { FVStore::FindTab("tab_1"); }},
        {"write the settings", [] { FVStore::WriteConfig(); }},
        {"load the settings", [] { FVStore::LoadConfig(); }},
        {"write the macros", [] { FVStore::WriteMacros(); }},
        {"write the sample workspace", [] { FVStore::WriteSampleWorkspace(); }},
        {"lock a slot as an encrypted document",
         [] { FVStore::MakeLockedEncrypted(FVStore::State().tabs[0]); }},
        {"read a chunk into a slot",
         [] { FVStore::ReadBigChunk(FVStore::State().tabs[0], 0, 65536, nullptr); }},
        {"replace a tab whose backup was not deleted",
         [] {
             VMutexLocker hold(&FVStore::State().lock);
             FVStore::State().tabs[0].backup_path = "/nonexistent/backup.bak";
             FVStore::InstallFreshUntitledTab();
         }},
    };
    for (const Case &c : cases)
        EXPECT_DEATH(c.misuse(), "assertion failed: ") << c.what;
}

} // namespace
