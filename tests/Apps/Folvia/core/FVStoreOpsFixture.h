// A test fixture for the store's tab operations: each test starts a fresh store (as a new process would) in
// its own sandbox data folder (storetest::StoreSandbox), works on the tab records in place, and shuts the
// store down again.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "FVStoreTestSupport.h"

// FVStoreOpsFixture: |root| is the sandbox folder; the store's data folder is root/Penmora.
class FVStoreOpsFixture : public ::testing::Test {
protected:
    void SetUp() override { sandbox.Start(); }
    void TearDown() override { FVStore::Shutdown(); }

    // Tab returns the record of tab |id| itself (the tests run on one thread, so no lock is taken); a missing
    // tab fails the test.
    FVTab &Tab(const VStringA &id) {
        int32_t slot = -1;
        {
            VMutexLocker hold(&FVStore::State().lock);
            slot = FVStore::FindTab(id.CStr());
        }
        EXPECT_GE(slot, 0);
        return FVStore::State().tabs[slot < 0 ? 0 : slot];
    }

    storetest::StoreSandbox sandbox;
    std::filesystem::path root = sandbox.dir.path;
};
