// Every test starts from an empty store: natively a private directory, on
// Windows the program's registry keys removed first.
#pragma once

#include <gtest/gtest.h>

#include "config/storage.h"
#include "support/testsupport.h"

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override { store_cleanup_all(); }
    void TearDown() override { store_cleanup_all(); }
    ScopedConfigDir dir_;
};
