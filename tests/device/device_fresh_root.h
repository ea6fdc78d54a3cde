// Fixture of the unit-configuration tests: every test starts on an empty scratch
// root with the default serial number and no model-name extension, also when the
// binary runs all its tests at once.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "device/device_config.h"
#include "device/device_global.h"
#include "support/kx_test_root.h"

class FreshRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& entry : std::filesystem::directory_iterator(kxtest::root()))
            std::filesystem::remove_all(entry.path());
        fallbackEnabled = 0;
        device_config_readSN();
        device_config_loadModelNameExt();
    }
};
