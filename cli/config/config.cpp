/*
 * Turns the per-user configuration into JSON and back, and says where it lives. configPath and
 * configFolder test the same variable, so a path and a folder kind taken from one environment
 * agree when both are handed to save.
 */
#include "config/config.h"

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/system.h"

namespace mw {

std::string configPath(const Environment& env) {
    std::string named = env.get("MERROWICK_CONFIG");
    if (!named.empty()) return named;
    return joinPath(joinPath(userConfigDir(env), "merrowick"), "config.json");
}

std::string formatConfig(const Config& config) {
    JsonWriter w(JsonWriter::Layout::Indented);
    w.beginObject().key("default").string(config.Default).key("stores").beginObject();
    for (const auto& [name, store] : config.Stores)
        w.key(name).beginObject().key("api").string(store.API).key("token").string(store.Token).endObject();
    w.endObject().endObject();
    return w.take() + "\n";
}

Config parseConfig(const std::string& text) {
    Config config;
    Json doc = parseJson(text);
    JsonRecord rec(doc, "config");
    rec.text("default", config.Default);
    rec.object("stores", [&](const Json& stores) {
        for (auto it = stores.begin(); it != stores.end(); ++it) {
            // A fresh Store for each entry: a member the entry lacks stays empty instead of
            // keeping the value of the entry before.
            Store store;
            JsonRecord s(it.value(), "store " + it.key());
            s.text("api", store.API);
            s.text("token", store.Token);
            config.Stores[it.key()] = store;
        }
    });
    return config;
}

Config loadConfig(const std::string& path) {
    std::string text;
    try {
        text = readFile(path);
    } catch (const FileError& e) {
        // Only a missing file counts as an empty configuration. Another read failure must not look
        // like "no stores saved", because a later save would then write that over the real stores.
        if (e.notFound()) return Config{};
        throw;
    }
    try {
        return parseConfig(text);
    } catch (const JsonError&) {
        // Adds the path, which the parser does not know, and passes the parse error along as the
        // cause. A member of the wrong type ends here too, since it also throws JsonError.
        throw wrapError(path + " is not valid JSON", std::current_exception());
    }
}

ConfigFolder configFolder(const Environment& env) {
    return env.get("MERROWICK_CONFIG").empty() ? ConfigFolder::Ours : ConfigFolder::Named;
}

void Config::save(const std::string& path, ConfigFolder folder) const {
    makeDirs(dirName(path), 0700);
    if (folder == ConfigFolder::Ours) setFolderMode(dirName(path), 0700);
    removeStaleTemporaries(dirName(path));
    WriteOptions opts;
    opts.mode = 0600;
    opts.applyUmask = false;
    opts.keepMode = false;
    opts.followLinks = true;
    opts.durable = true;
    writeFileAtomic(path, formatConfig(*this), opts);
}

std::vector<std::string> Config::names() const {
    std::vector<std::string> out;
    for (const auto& [name, store] : Stores) out.push_back(name);
    return out;
}

}  // namespace mw
