// The environment variables a command reads. The entry hands in the process's own; tests hand in
// a fixed set, so that a command run in-process never sees the surroundings of the test.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace mw {

class Environment {
public:
    using Lookup = std::function<std::string(const std::string& name)>;

    explicit Environment(Lookup lookup) : lookup_(std::move(lookup)) {}

    // The process's own variables.
    static Environment process();
    // Exactly these variables and no others.
    static Environment of(std::map<std::string, std::string> vars);

    // The value; "" when the variable is unset.
    std::string get(const std::string& name) const { return lookup_(name); }

private:
    Lookup lookup_;
};

}  // namespace mw
