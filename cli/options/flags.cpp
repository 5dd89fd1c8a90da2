/*
 * Binds named options to the caller's variables and fills them from command words. Each
 * declaration stores a Flag in flags_ with a pointer to its target, and writes the default there
 * at once. parse then works in two passes: it separates option words from positional ones, and
 * applyOptionWords writes the values through the stored pointers. Both passes must agree on which
 * options take the next word. Errors go through failWith, and targets written before the failing
 * word keep their new values.
 */
#include "options/flags.h"

#include <ostream>

#include "platform/error.h"
#include "platform/text.h"

namespace mw {

// The target pointer that matches kind is set and the others stay null; sourced, when set,
// accompanies integer. The defaults are kept apart from the targets so that a listing printed
// after parsing still shows them.
struct FlagSet::Flag {
    Kind kind;
    std::string help;
    std::string* text = nullptr;
    bool* boolean = nullptr;
    Duration* duration = nullptr;
    int* integer = nullptr;
    Multi* multi = nullptr;
    SourcedInt* sourced = nullptr;  // told when the option's words set the value
    std::string textDefault;
    bool boolDefault = false;
    Duration durationDefault{0};
    int intDefault = 0;
};

namespace {

// A whole number in decimal, with an optional sign, that fits an int.
bool parseInt(const std::string& v, int& out) {
    // A sign is skipped only when something follows it, so a lone "-" reaches the digit check and
    // fails there.
    size_t i = v.size() > 1 && (v[0] == '+' || v[0] == '-') ? 1 : 0;
    if (i == v.size()) return false;
    long long n = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return false;
        n = n * 10 + (v[i] - '0');
        // Checked at each digit, so n cannot overflow however long the text is. The limit is one
        // above the largest int to let "-2147483648" through; the unsigned "2147483648" passes
        // here and is refused after the sign is applied.
        if (n > 2147483648LL) return false;
    }
    if (v[0] == '-') n = -n;
    if (n > 2147483647LL) return false;
    out = int(n);
    return true;
}

// Takes just these spellings, so "yes" or "tRUE" is refused; out is left untouched on failure.
bool parseBool(const std::string& v, bool& out) {
    if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") {
        out = true;
        return true;
    }
    if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") {
        out = false;
        return true;
    }
    return false;
}

}  // namespace

FlagSet::FlagSet(std::string name, std::ostream& err) : name_(std::move(name)), err_(err) {}
FlagSet::~FlagSet() = default;

FlagSet::Flag& FlagSet::declare(const std::string& name, Kind kind, const std::string& help) {
    auto flag = std::make_unique<Flag>();
    flag->kind = kind;
    flag->help = help;
    Flag& ref = *flag;
    // The map owns the Flag through a pointer, so ref stays valid after the move. Declaring a name
    // again replaces its earlier Flag.
    flags_[name] = std::move(flag);
    return ref;
}

void FlagSet::text(std::string& target, const std::string& name, const std::string& def, const std::string& help) {
    Flag& f = declare(name, Kind::Text, help);
    f.text = &target;
    target = f.textDefault = def;
}

void FlagSet::boolean(bool& target, const std::string& name, bool def, const std::string& help) {
    Flag& f = declare(name, Kind::Bool, help);
    f.boolean = &target;
    target = f.boolDefault = def;
}

void FlagSet::duration(Duration& target, const std::string& name, Duration def, const std::string& help) {
    Flag& f = declare(name, Kind::Duration, help);
    f.duration = &target;
    target = f.durationDefault = def;
}

void FlagSet::integer(int& target, const std::string& name, int def, const std::string& help) {
    Flag& f = declare(name, Kind::Int, help);
    f.integer = &target;
    target = f.intDefault = def;
}

void FlagSet::multi(Multi& target, const std::string& name, const std::string& help) {
    declare(name, Kind::Multi, help).multi = &target;
}

void FlagSet::integer(SourcedInt& target, const std::string& name, int def, const std::string& help) {
    // Clears any source, variable or text left in the record before the int overload writes the
    // default into value.
    target = SourcedInt{};
    integer(target.value, name, def, help);
    flags_[name]->sourced = &target;
}

void FlagSet::integer(SourcedInt& target, const std::string& name, int def, const std::string& help,
                      const Environment& env, const std::string& variable) {
    std::string text = env.get(variable);
    int n = 0;
    // Empty text counts as unset. A failed parseInt leaves n alone, but isNumber then makes the
    // declaration use def: "many" with def 1 gives value 1, while "12" gives 12 and also becomes
    // the default the listing shows.
    bool isNumber = text.empty() || parseInt(text, n);
    integer(target, name, !text.empty() && isNumber ? n : def, help);
    if (text.empty()) return;
    // Set after the declaration, which resets the whole record and would wipe these fields.
    target.source = Source::Environment;
    target.variable = variable;
    target.text = text;
    target.isNumber = isNumber;
}

const FlagSet::Flag* FlagSet::find(const std::string& name) const {
    auto it = flags_.find(name);
    return it == flags_.end() ? nullptr : it->second.get();
}

std::vector<FlagInfo> FlagSet::info() const {
    std::vector<FlagInfo> out;
    // The map's order is what sorts the listing. Empty, zero and false defaults are left out of
    // it.
    for (const auto& [name, flag] : flags_) {
        FlagInfo i{name, "", flag->help, "", flag->kind == Kind::Multi};
        switch (flag->kind) {
            case Kind::Text:
                i.valueName = "string";
                if (!flag->textDefault.empty()) i.shownDefault = quote(flag->textDefault);
                break;
            case Kind::Duration:
                i.valueName = "duration";
                if (flag->durationDefault.count() != 0) i.shownDefault = formatDuration(flag->durationDefault);
                break;
            case Kind::Int:
                i.valueName = "int";
                if (flag->intDefault != 0) i.shownDefault = std::to_string(flag->intDefault);
                break;
            case Kind::Multi: i.valueName = "value"; break;
            case Kind::Bool:
                if (flag->boolDefault) i.shownDefault = "true";
                break;
        }
        out.push_back(std::move(i));
    }
    return out;
}

void FlagSet::printUsage() const {
    std::string out = "Usage of " + name_ + ":\n";
    for (const FlagInfo& f : info()) {
        out += "  -" + f.name;
        if (!f.valueName.empty()) out += " " + f.valueName;
        out += "\n    \t" + f.help;
        if (!f.shownDefault.empty()) out += " (default " + f.shownDefault + ")";
        out += "\n";
    }
    err_ << out << std::flush;
}

void FlagSet::failWith(const std::string& message) const {
    // The message comes before the listing here and also travels in the Error, for a caller that
    // reports it.
    err_ << message << "\n";
    printUsage();
    throw Error(message);
}

Args FlagSet::parse(const Args& words) {
    Args optionWords, positional;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.empty() || w[0] != '-') {
            positional.push_back(w);
            continue;
        }
        optionWords.push_back(w);
        // A word made only of dashes gives an empty name; passing npos to substr would throw
        // instead.
        std::string name = w.substr(w.find_first_not_of('-') == std::string::npos ? w.size()
                                                                                   : w.find_first_not_of('-'));
        // The value is already in the word, so the next word must not be taken.
        if (name.find('=') != std::string::npos) continue;
        const Flag* f = find(name);
        // The value is taken even if it starts with a dash: "--only -x" gives only the value "-x".
        // An unknown option takes nothing, and one with no word left is passed on alone;
        // applyOptionWords reports both.
        if (f && f->kind != Kind::Bool && i + 1 < words.size()) optionWords.push_back(words[++i]);
    }
    applyOptionWords(optionWords);
    return positional;
}

void FlagSet::applyOptionWords(const Args& words) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A lone "-" ends the options as "--" does. parse has already sorted the later words, so
        // options after either one are dropped without being checked, while positional words are
        // still returned.
        if (w.size() < 2 || w[0] != '-') return;
        if (w == "--") return;
        std::string rest = w.substr(w[1] == '-' ? 2 : 1);
        // At most two dashes are removed, so "---theme" still starts with one and fails, as does
        // "-=x", which has no name.
        if (rest.empty() || rest[0] == '-' || rest[0] == '=') failWith("bad flag syntax: " + w);
        std::string name = rest, value;
        bool hasValue = false;
        // Splits at the first "=", so "--theme=a=b" has the value "a=b". "--theme=" has an empty
        // value that still counts as given.
        size_t eq = rest.find('=', 1);
        if (eq != std::string::npos) {
            name = rest.substr(0, eq);
            value = rest.substr(eq + 1);
            hasValue = true;
        }
        auto it = flags_.find(name);
        if (it == flags_.end()) {
            // Reached only when the set declares no such option, so a declared "h" would win. Help
            // prints the listing without a message, yet still leaves by an Error.
            if (name == "help" || name == "h") {
                printUsage();
                throw Error("flag: help requested");
            }
            failWith("flag provided but not defined: -" + name);
        }
        Flag& f = *it->second;
        if (f.kind == Kind::Bool) {
            if (!hasValue) {
                *f.boolean = true;
            } else if (!parseBool(value, *f.boolean)) {
                failWith("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
            }
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= words.size()) failWith("flag needs an argument: -" + name);
            value = words[++i];
        }
        switch (f.kind) {
            case Kind::Text: *f.text = value; break;
            case Kind::Multi: f.multi->Set(value); break;
            case Kind::Int:
                if (!parseInt(value, *f.integer))
                    failWith("invalid value " + quote(value) + " for flag -" + name + ": parse error");
                // Overrides what the environment left: after "many", "--jobs 4" must count as a
                // number given in words. variable and text keep their old contents.
                if (f.sourced) {
                    f.sourced->source = Source::Words;
                    f.sourced->isNumber = true;
                }
                break;
            case Kind::Duration: {
                auto d = parseDuration(value);
                // failWith does not return, so d is read below only when it holds a value.
                if (!d) failWith("invalid value " + quote(value) + " for flag -" + name + ": parse error");
                *f.duration = *d;
                break;
            }
            // Handled before the switch, since a boolean needs no value.
            case Kind::Bool: break;
        }
    }
}

void commonFlags(FlagSet& set, std::string& store, std::string& path) {
    set.text(store, "store", "", "saved store name");
    set.text(path, "path", "", "theme folder");
}

}  // namespace mw
