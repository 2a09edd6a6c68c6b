/*
 * Gives each test its own directory under the system temporary path, emptied before the test and
 * removed after it, with Path joining a file name onto it.
 */
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace testing_images {

// A fresh temporary folder for each test, named after it and removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps simultaneous runs of the same test apart.
        dir = std::filesystem::temp_directory_path() /
              ("varnoth-" + std::to_string(::getpid()) + "-" + test->test_suite_name() + "-" + test->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    std::filesystem::path dir;
};

}  // namespace testing_images
