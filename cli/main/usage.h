// The usage text `merrowick help` prints, written from the command table.
#pragma once

#include <string>

namespace mw {

// The store commands, then the theme commands, each with its synopsis and summary; version; the
// options the theme commands share; the environment and where the documentation is.
const std::string& usageText();

}  // namespace mw
