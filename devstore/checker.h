// The store's rule checker: findings about a theme's files, as the check endpoint answers them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace devstore {

struct Problem {
    std::string path;
    std::string level;  // "error" or "warning"
    std::string message;
};

// An image over this many bytes draws a warning.
constexpr int64_t kLargeImageBytes = 1024 * 1024;

// binaries: theme path -> size of a binary asset; files: theme path -> text of every other file.
// Findings come in ascending path order (several on one path in the order of the rules):
//   - a .json file that does not parse: error;
//   - a .twig template with nothing but white space in it: error;
//   - an image (png, jpg, jpeg, gif, webp, avif, ico) over kLargeImageBytes: warning;
//   - the manifest theme.json missing, not an object, or without a non-empty text "name",
//     "version" or "handle": one error each.
std::vector<Problem> checkTheme(const std::map<std::string, int64_t>& binaries,
                                const std::map<std::string, std::string>& files);

}  // namespace devstore
