/*
 * Reads and writes a theme folder's binding and chooses the store a command talks to. A binding
 * that cannot be read counts as none, because the choice can go on without it; a store that cannot
 * be determined is an error, because the command cannot.
 */
#include "config/project.h"

#include "build_settings.h"
#include "config/config.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"

namespace mw {

std::string formatProject(const Project& project) {
    JsonWriter w(JsonWriter::Layout::Indented);
    w.beginObject();
    if (!project.Store.empty()) w.key("store").string(project.Store);
    if (!project.Theme.empty()) w.key("theme").string(project.Theme);
    w.endObject();
    return w.take() + "\n";
}

Project loadProject(const std::string& dir) {
    Project p;
    std::string text;
    try {
        text = readFile(joinPath(dir, kBindingFile));
    } catch (const std::exception&) {
        return p;
    }
    Json doc;
    try {
        doc = parseJson(text);
    } catch (const JsonError&) {
        return p;
    }
    // Valid JSON that is no object, such as [], also counts as no binding. It is caught here
    // because the record below is built outside the try blocks.
    if (!doc.is_object()) return p;
    JsonRecord r(doc, "binding");
    // A member of the wrong type stays empty while the other is still taken.
    try {
        r.text("store", p.Store);
    } catch (const JsonError&) {
    }
    try {
        r.text("theme", p.Theme);
    } catch (const JsonError&) {
    }
    return p;
}

void saveProject(const std::string& dir, const std::string& store, const std::string& theme) {
    WriteOptions opts;
    opts.mode = 0644;
    writeFileAtomic(joinPath(dir, kBindingFile), formatProject({store, theme}), opts);
}

ResolvedStore resolveStore(const std::string& storeFlag, const std::string& boundStore, const Environment& env) {
    std::string envToken = env.get("MERROWICK_TOKEN");
    std::string envAPI = env.get("MERROWICK_API");
    // Returns before the configuration is read, so a damaged file does not stop a run that brings
    // its own token.
    if (!envToken.empty()) return {"env", envAPI.empty() ? std::string(kDefaultAPI) : envAPI, envToken};

    Config config = loadConfig(configPath(env));
    std::string name = storeFlag;
    if (name.empty()) name = boundStore;
    if (name.empty()) name = config.Default;
    // With two stores saved and no default nothing is guessed, and the error below follows.
    if (name.empty() && config.Stores.size() == 1) name = config.Stores.begin()->first;
    if (name.empty()) throw Error("no store - run `merrowick login --store NAME` first");
    // A name once chosen is final: a folder bound to a store that is no longer saved stops here
    // rather than falling back to the default store.
    auto it = config.Stores.find(name);
    if (it == config.Stores.end())
        throw Error("store " + quote(name) + " is not saved - run `merrowick login --store " + name + "`");
    return {name, envAPI.empty() ? it->second.API : envAPI, it->second.Token};
}

}  // namespace mw
