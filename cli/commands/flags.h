// Option sets: every command declares its options and parses its words with them.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/duration.h"

namespace mw {

using Args = std::vector<std::string>;

// A text option that may be given more than once; keeps every value in order.
class Multi {
public:
    void Set(const std::string& value) { values.push_back(value); }
    std::string String() const;

    std::vector<std::string> values;
};

class FlagSet {
public:
    // name is the command words ("theme push"); messages and listings go to err.
    FlagSet(std::string name, std::ostream& err);
    ~FlagSet();

    std::string& text(const std::string& name, const std::string& def, const std::string& help);
    bool& boolean(const std::string& name, bool def, const std::string& help);
    Duration& duration(const std::string& name, Duration def, const std::string& help);
    void multi(const std::string& name, Multi& target, const std::string& help);

    // Sorts the words into option words and positional words (options and positional words may
    // be mixed), applies the options and returns the positional words in order. An option error
    // is printed with the listing on err and thrown as an Error with the message.
    Args parse(const Args& words);

    // "Usage of <name>:" and one entry per option, sorted by name.
    void printUsage() const;

private:
    enum class Kind { Text, Bool, Duration, Multi };
    struct Flag;

    Flag& declare(const std::string& name, Kind kind, const std::string& help);
    const Flag* find(const std::string& name) const;
    void applyOptionWords(const Args& words);
    [[noreturn]] void failWith(const std::string& message) const;

    std::string name_;
    std::ostream& err_;
    std::map<std::string, std::unique_ptr<Flag>> flags_;
};

// The two options every theme command shares but package: --store, then --path.
struct CommonFlags {
    std::string& store;
    std::string& path;
};
CommonFlags commonFlags(FlagSet& set);

}  // namespace mw
