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

// Whether the configuration file's folder is the tool's own per-user folder.
enum class ConfigFolder { Ours, Named };

struct Config {
    std::string Default;                  // name of the default store, "" for none
    std::map<std::string, Store> Stores;  // by name; std::map keeps byte order

    // Writes the file at path atomically, 0600 every time (it holds the tokens, and a file that
    // was once readable by others must not stay so), in a folder made 0700. The per-user folder
    // of the tool ("merrowick") is made 0700 every time as well; a folder MERROWICK_CONFIG names
    // is the user's own and keeps its mode. Stale temporary files of the tool in the folder go.
    void save(const std::string& path, ConfigFolder folder) const;
    // Store names in ascending byte order.
    std::vector<std::string> names() const;
};

// MERROWICK_CONFIG when set and not empty, else <per-user config folder>/merrowick/config.json.
std::string configPath(const Environment& env);
// Named when MERROWICK_CONFIG gives the path, else Ours.
ConfigFolder configFolder(const Environment& env);

// The configuration file at path; empty when the file does not exist.
Config loadConfig(const std::string& path);

// The file's exact bytes for a configuration.
std::string formatConfig(const Config& config);

// Decodes the file's content; throws JsonError.
Config parseConfig(const std::string& text);

}  // namespace mw
