// The per-user configuration file: the saved stores and the default store.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace mw {

struct Store {
    std::string API;    // the theme API base address as given at login
    std::string Token;  // the store's theme token
};

struct Config {
    std::string Default;                  // name of the default store, "" for none
    std::map<std::string, Store> Stores;  // by name; std::map keeps byte order

    // Writes the file at path atomically: folder 0700, a new file 0600, an existing file keeps
    // its mode.
    void save(const std::string& path) const;
    // Store names in ascending byte order.
    std::vector<std::string> names() const;
};

// MERROWICK_CONFIG when set and not empty, else <per-user config folder>/merrowick/config.json.
std::string configPath(const Environment& env);

// The configuration file at path; empty when the file does not exist.
Config loadConfig(const std::string& path);

// The file's exact bytes for a configuration.
std::string formatConfig(const Config& config);

// Decodes the file's content; throws JsonError.
Config parseConfig(const std::string& text);

}  // namespace mw
