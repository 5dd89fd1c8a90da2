#include "files/ignore.h"

#include "files/glob.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace mw {

namespace {

// These always apply, before the ignore file's own patterns.
const char* const defaultIgnores[] = {".git", ".merrowick.json", "node_modules", ".DS_Store"};

// A line and its line end must fit in 64 KiB; reading stops at the first that does not.
constexpr size_t kMaxLine = 64 * 1024 - 1;

struct StopReading {};

}  // namespace

std::vector<std::string> loadIgnore(const std::string& dir) {
    std::vector<std::string> patterns(std::begin(defaultIgnores), std::end(defaultIgnores));
    // The ignore file keeps one pattern per line; blank lines and lines starting with "#" are
    // skipped, and one trailing "/" is dropped (so "dist/" ignores files and folders alike).
    auto add = [&](std::string_view line) {
        std::string p = trimSpace(line);
        if (p.empty() || p[0] == '#') return;
        if (p.back() == '/') p.pop_back();
        patterns.push_back(std::move(p));
    };
    std::string line;
    try {
        readFileBlocks(joinPath(dir, ".merrowickignore"), [&](const char* data, size_t n) {
            std::string_view block(data, n);
            while (!block.empty()) {
                size_t nl = block.find('\n');
                std::string_view piece = block.substr(0, nl);
                if (line.size() + piece.size() > kMaxLine) throw StopReading{};
                line.append(piece);
                if (nl == std::string_view::npos) break;
                add(line);
                line.clear();
                block.remove_prefix(nl + 1);
            }
        });
        if (!line.empty()) add(line);
    } catch (const StopReading&) {
    } catch (const Error&) {
        // A missing or unreadable ignore file adds nothing more; what was read stays.
    }
    return patterns;
}

bool ignored(std::string_view path, bool isDir, const std::vector<std::string>& patterns) {
    std::string_view name = path.substr(path.rfind('/') + 1);
    for (std::string_view p : patterns) {
        bool foldersOnly = endsWith(p, "/");
        if (foldersOnly) p.remove_suffix(1);
        if (p.empty() || (foldersOnly && !isDir)) continue;
        if (p.find('/') == std::string_view::npos) {
            // A name pattern applies at any depth.
            if (globMatch(p, name)) return true;
            continue;
        }
        // A pattern with a "/" is anchored at the folder's top and covers what lies below it.
        if (p[0] == '/') p.remove_prefix(1);
        if (globMatch(p, path)) return true;
        if (path.size() > p.size() && startsWith(path, p) && path[p.size()] == '/') return true;
    }
    return false;
}

bool matchesOnly(std::string_view path, const std::vector<std::string>& globs) {
    if (globs.empty()) return true;
    for (std::string_view g : globs) {
        if (globMatch(g, path)) return true;
        // "sections" and "sections/*" both select everything below sections/, at any depth.
        std::string_view d = g.size() >= 2 && endsWith(g, "/*") ? g.substr(0, g.size() - 2) : g;
        if (path.size() > d.size() && startsWith(path, d) && path[d.size()] == '/') return true;
        if (path == g) return true;
    }
    return false;
}

}  // namespace mw
