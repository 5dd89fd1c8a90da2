// The records the theme API sends and receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace mw {

struct PackageInfo {
    std::string Handle;
    std::string Version;
};

struct ThemeInfo {
    std::string ID;
    std::string Name;
    std::string Role;  // "published" marks the live theme
    std::string License;
    bool Editable = false;
    bool Publishable = false;
    std::string UpdatedAt;
    std::string PreviewURL;
    std::optional<PackageInfo> Package;
};

struct RemoteFile {
    std::string Path;
    std::string Checksum;  // lower-case hex SHA-256 of the file's bytes
    int64_t Size = 0;
    bool Binary = false;
};

struct StoreInfo {
    struct StoreRecord {
        std::string Name, Handle, URL;
    } Store;
    struct TokenRecord {
        std::string Name;
    } Token;
    std::vector<ThemeInfo> Themes;
};

struct Problem {
    std::string Path;
    std::string Level;  // "error", anything else counts as a warning
    std::string Message;
};

// Decoders: lenient member names, null or missing leaves a field empty, a wrong type throws JsonError.
ThemeInfo decodeTheme(const Json& v);
RemoteFile decodeRemoteFile(const Json& v);
StoreInfo decodeStoreInfo(const Json& v);
Problem decodeProblem(const Json& v);

}  // namespace mw
