#include "commands/manifest.h"

#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"

namespace mw {

std::string handleFor(const std::string& source) {
    std::string out;
    bool inRun = false;
    for (char c : source) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (keep) {
            out += c;
            inRun = false;
        } else if (!inRun) {
            out += '-';
            inRun = true;
        }
    }
    size_t start = out.find_first_not_of('-');
    if (start == std::string::npos) return "example-theme";
    size_t end = out.find_last_not_of('-');
    out = out.substr(start, end - start + 1);
    return out == "base" ? "example-theme" : out;
}

std::string titleCase(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        size_t len;
        if (decodeUtf8(text, i, cp, len) && isSpace(cp)) {
            i += len;
            continue;
        }
        size_t start = i;
        while (i < text.size()) {
            if (decodeUtf8(text, i, cp, len) && isSpace(cp)) break;
            i += len;
        }
        std::string word = text.substr(start, i - start);
        if (word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 'a' + 'A');
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

namespace {

// The white space that may stand between a member's colon and its value: a blank, a tab, a line
// end or a form feed.
bool isGapBeforeValue(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The end of the JSON string that starts at text[i] (a double quote), backslash escapes
// included, so a value holding \" is replaced whole; npos when it does not close.
size_t stringEnd(const std::string& text, size_t i) {
    for (size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] == '\\') {
            ++j;
        } else if (text[j] == '"') {
            return j + 1;
        }
    }
    return std::string::npos;
}

}  // namespace

std::string rewriteManifest(const std::string& text, const std::string& handle) {
    std::string name = handle;
    for (char& c : name)
        if (c == '-') c = ' ';
    const std::pair<std::string, std::string> values[] = {
        {"version", "0.1.0"}, {"author", ""}, {"name", titleCase(name)}, {"handle", handle}};

    std::string out;
    out.reserve(text.size() + 64);
    size_t copied = 0;
    // Only a line that starts with exactly two spaces and a quote can hold a member we rewrite.
    for (size_t line = 0; line < text.size();) {
        size_t resume = line;
        if (text.compare(line, 3, "  \"") == 0) {
            for (const auto& [key, value] : values) {
                size_t k = line + 3;
                if (text.compare(k, key.size(), key) != 0 || text.compare(k + key.size(), 2, "\":") != 0) continue;
                size_t v = k + key.size() + 2;
                while (v < text.size() && isGapBeforeValue(text[v])) ++v;  // the value may sit on the next line
                size_t end = v < text.size() && text[v] == '"' ? stringEnd(text, v) : std::string::npos;
                if (end != std::string::npos) {
                    out.append(text, copied, v - copied);
                    appendJsonString(out, value);
                    copied = resume = end;
                }
                break;
            }
        }
        size_t nl = text.find('\n', resume);
        if (nl == std::string::npos) break;
        line = nl + 1;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

void renameManifest(const std::string& path, const std::string& handleSource) {
    std::string text = readFile(path);
    try {
        parseJson(text);
    } catch (const JsonError&) {
        throw Error(path + " is not valid JSON");
    }
    WriteOptions opts;
    opts.mode = 0644;
    writeFileAtomic(path, rewriteManifest(text, handleFor(handleSource)), opts);
}

}  // namespace mw
