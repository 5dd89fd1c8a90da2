// Bringing a pull plan's files from the store into the folder: the one place a pulled file is
// created.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "api/client.h"
#include "sync/plan.h"

namespace mw {

// One download as it went: written, left out (its folder leads outside the theme through a
// link), or failed with the error (the path wrapped around it).
struct FetchOutcome {
    enum class Result { Written, LeftOut, Failed };
    const Fetch* fetch = nullptr;
    Result result = Result::Written;
    std::exception_ptr error;
};

// Downloads the plan's files into dir, at most `jobs` at once. Each file's bytes go to a
// temporary file beside its target as they arrive and are checksummed on the way; the file is
// put in place only when it is whole and matches the store's checksum (when the store gives
// one), so that a failed download leaves the old file or none. After the first failure no new
// download starts; the ones under way finish, written whole or not at all. done receives every
// outcome as it happens; moved, when given, each piece of bytes as it arrives (their number).
void fetch(Client& client, const std::string& themeID, const std::string& dir, const pullPlan& plan, size_t jobs,
           const std::function<void(const FetchOutcome&)>& done,
           const std::function<void(int64_t bytes)>& moved = {});

}  // namespace mw
