// What every fixture of the tests shares, in-process (CommandTest) and end to end (StoreTest): a
// temporary folder of the test's own, and theme folders written into it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "temp_folder.h"

namespace mw {

class FolderTest : public ::testing::Test {
protected:
    TempFolder folder;

    // Writes the files (theme path -> content) into the folder name of the test folder, made
    // when missing; returns its path.
    std::string themeFolder(const std::string& name, const std::map<std::string, std::string>& files) {
        std::filesystem::create_directories(folder.at(name));
        for (const auto& [path, content] : files) folder.write(name + "/" + path, content);
        return folder.at(name);
    }
};

}  // namespace mw
