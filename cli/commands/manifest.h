// The manifest rewrite of a new theme: handle, name, version and author of its own.
#pragma once

#include <string>

namespace mw {

// The handle made of a folder name: runs of characters other than a-z, 0-9 and "-" become one
// "-", hyphens at both ends go; "" or "base" gives "example-theme".
std::string handleFor(const std::string& source);

// Each word's first letter in upper case, words joined by single spaces.
std::string titleCase(const std::string& text);

// The manifest text with "version", "author", "name" and "handle" rewritten wherever they are
// top-level members written with two spaces of indentation; everything else stays byte for byte.
std::string rewriteManifest(const std::string& text, const std::string& handle);

// Reads, rewrites and writes back the manifest at path.
void renameManifest(const std::string& path, const std::string& handleSource);

}  // namespace mw
