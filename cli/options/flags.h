// Option sets: every command declares its options, each bound to a field of the command's
// options record, and parses its words with them.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/duration.h"
#include "platform/environment.h"

namespace mw {

using Args = std::vector<std::string>;

// A text option that may be given more than once; keeps every value in order.
class Multi {
public:
    void Set(const std::string& value) { values.push_back(value); }

    std::vector<std::string> values;
};

// Where an option's value came from.
enum class Source { Default, Environment, Words };

// An int option's value with where it came from, so that a check made after parsing names what
// the user set: the option ("--jobs must be ...") or the variable that stood in for its default.
struct SourcedInt {
    int value = 0;
    Source source = Source::Default;
    // With source Environment, the variable and its text as set. Text that is no whole number
    // leaves value at the declared default, with isNumber false.
    std::string variable, text;
    bool isNumber = true;
};

// What the listing says of one option: its name, value name ("" for a boolean), help text and
// default as the listing shows it ("" when the listing shows none); and whether the option may
// be given more than once, each value kept.
struct FlagInfo {
    std::string name, valueName, help, shownDefault;
    bool repeats = false;
};

class FlagSet {
public:
    // name is the command words ("theme push"); messages and listings go to err.
    FlagSet(std::string name, std::ostream& err);
    ~FlagSet();

    // Each declaration sets target to the default and binds it: parse writes the option's value
    // there. The targets must outlive the set.
    void text(std::string& target, const std::string& name, const std::string& def, const std::string& help);
    void boolean(bool& target, const std::string& name, bool def, const std::string& help);
    void duration(Duration& target, const std::string& name, Duration def, const std::string& help);
    void integer(int& target, const std::string& name, int def, const std::string& help);
    void multi(Multi& target, const std::string& name, const std::string& help);
    // An int option that keeps where its value came from: the default, or the option's words.
    void integer(SourcedInt& target, const std::string& name, int def, const std::string& help);
    // The same, with an environment variable that sets the default when it is set: its text is
    // read as the option's words are, once, here.
    void integer(SourcedInt& target, const std::string& name, int def, const std::string& help,
                 const Environment& env, const std::string& variable);

    // Sorts the words into option words and positional words (options and positional words may
    // be mixed), applies the options and returns the positional words in order. An option error
    // is printed with the listing on err and thrown as an Error with the message.
    Args parse(const Args& words);

    // "Usage of <name>:" and one entry per option, sorted by name.
    void printUsage() const;
    // The options as the listing shows them, sorted by name.
    std::vector<FlagInfo> info() const;

private:
    enum class Kind { Text, Bool, Duration, Int, Multi };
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
void commonFlags(FlagSet& set, std::string& store, std::string& path);

}  // namespace mw
