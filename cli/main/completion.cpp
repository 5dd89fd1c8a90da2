#include "main/completion.h"

#include <set>

#include "commands/commands.h"
#include "platform/text.h"

namespace mw {

namespace {

ValueKind valueKind(const FlagInfo& flag) {
    if (flag.valueName.empty()) return ValueKind::None;
    if (flag.name == "store") return ValueKind::Store;
    if (flag.name == "path" || flag.name == "out") return ValueKind::File;
    return ValueKind::Text;
}

std::string lastWord(const std::string& words) { return words.substr(words.rfind(' ') + 1); }

}  // namespace

CompletionModel completionModel() {
    // The option names are what matters here; the environment only changes shown defaults.
    Environment env = Environment::of({});
    CompletionModel model;
    bool themeListed = false;
    for (const CommandInfo& c : commandTable()) {
        CompletionCommand command{c.words, c.summary, {}};
        if (c.flags)
            for (const FlagInfo& f : c.flags(env)) command.options.push_back({f.name, f.help, valueKind(f), f.repeats});
        if (startsWith(c.words, "theme ")) {
            if (!themeListed) model.topLevel.push_back({"theme", "work on a store's themes", {}});
            themeListed = true;
            model.themeCommands.push_back({lastWord(c.words), command.summary, {}});
        } else {
            model.topLevel.push_back({c.words, command.summary, {}});
        }
        model.commands.push_back(std::move(command));
    }
    // Answered by the entry itself, before the table is looked at.
    model.topLevel.push_back({"help", "list the commands", {}});
    model.topLevel.push_back({"version", "print the version", {}});
    return model;
}

namespace {

// Single-quoted for sh, bash, zsh: no character is special inside but the quote itself.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Single-quoted for fish, where a backslash escapes a quote or another backslash.
std::string fishQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Text inside a zsh _arguments field, where these characters delimit fields.
std::string zshField(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A _describe entry: the word, then its description after the first colon that is not escaped.
std::string zshDescribed(const CompletionCommand& c) {
    std::string out;
    for (char ch : c.words) {
        if (ch == ':' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + ":" + c.summary;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::vector<std::string> wordsOf(const std::vector<CompletionCommand>& commands) {
    std::vector<std::string> out;
    for (const CompletionCommand& c : commands) out.push_back(c.words);
    return out;
}

const char* const kGeneratedNote =
    "written by merrowick-completions from the tool's own\n"
    "# command and option tables: regenerate it rather than edit it.\n";

}  // namespace

namespace {

// ---- bash

// The function that lists the saved stores' names.
const char* const kBashStores = R"SH(
# The saved stores' names that start with $2, from `$1 stores` ("* name  api", "  name  api"),
# added to COMPREPLY quoted for the command line.
_merrowick_stores() {
    local line name
    while IFS= read -r line; do
        case $line in
            '* '* | '  '*)
                name=${line:2}
                name=${name%  *}
                [[ $name == "$2"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
                ;;
        esac
    done < <("$1" stores 2>/dev/null)
}
)SH";

// The start of the completion function: the words around the cursor, then the command words
// (the command, then theme's sub-command) completed from the model.
std::string bashCommandWords(const CompletionModel& model) {
    return R"SH(
_merrowick() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local tool=${COMP_WORDS[0]/#\~/$HOME}
    COMPREPLY=()
    # bash splits "--store=sh" at the "=" into three words: the value follows the option there
    # as it does when it is the next word.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 2)); then
        prev=${COMP_WORDS[COMP_CWORD-2]}
    fi

    # The command words come first: the command, then theme's sub-command.
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W ')SH" + joined(wordsOf(model.topLevel)) + R"SH(' -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[1]}
    if [[ $command == theme ]]; then
        if ((COMP_CWORD == 2)); then
            COMPREPLY=($(compgen -W ')SH" + joined(wordsOf(model.themeCommands)) + R"SH(' -- "$cur"))
            return
        fi
        command="theme ${COMP_WORDS[2]}"
    fi
)SH";
}

// A case entry per command that takes options: its options, and those of them that take a value.
std::string bashOptionsByCommand(const CompletionModel& model) {
    std::string s = R"SH(
    # Each command's options, and those of them that take a value.
    local options= values=
    case $command in
)SH";
    for (const CompletionCommand& c : model.commands) {
        std::vector<std::string> options, values;
        for (const CompletionOption& o : c.options) {
            options.push_back("--" + o.name);
            if (o.value != ValueKind::None) values.push_back(o.name);
        }
        if (options.empty()) continue;
        s += "        " + shellQuote(c.words) + ")\n";
        s += "            options=" + shellQuote(joined(options)) + "\n";
        s += "            values=" + shellQuote(joined(values)) + "\n";
        s += "            ;;\n";
    }
    return s + "    esac\n";
}

// "a | b": the names of the options, in any command, whose value completes with kind.
std::string bashAlternatives(const CompletionModel& model, ValueKind kind) {
    std::set<std::string> names;
    for (const CompletionCommand& c : model.commands)
        for (const CompletionOption& o : c.options)
            if (o.value == kind) names.insert(o.name);
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " | ") + n;
    return out;
}

// The word after an option that takes a value: a store's name or a file's, by the option.
std::string bashOptionValues(const CompletionModel& model) {
    std::string s = R"SH(
    # An option that takes a value, as -name or --name: complete its value.
    local name=${prev#-}
    name=${name#-}
    if [[ $prev == -* && " $values " == *" $name "* ]]; then
        case $name in
)SH";
    std::string stores = bashAlternatives(model, ValueKind::Store);
    std::string files = bashAlternatives(model, ValueKind::File);
    if (!stores.empty()) s += "            " + stores + ") _merrowick_stores \"$tool\" \"$cur\" ;;\n";
    if (!files.empty())
        s += "            " + files +
             ")\n"
             "                compopt -o filenames 2>/dev/null\n"
             "                mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
             "                ;;\n";
    return s + R"SH(        esac
        return
    fi
)SH";
}

// Anything else starting with a dash is one of the command's options; the function ends and is
// bound to the tool's name.
const char* const kBashOptionNames = R"SH(    if [[ -z $cur || $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
}

complete -F _merrowick merrowick
)SH";

// ---- zsh

// The function that offers the saved stores' names.
const char* const kZshStores = R"SH(
# The saved stores' names, from `merrowick stores` ("* name  api", "  name  api").
_merrowick_stores() {
  local line
  local -a names
  for line in ${(f)"$("$_merrowick_tool" stores 2>/dev/null)"}; do
    [[ $line == ('* '|'  ')* ]] && names+=("${${line[3,-1]}%  *}")
  done
  _wanted stores expl 'saved store' compadd -a names
}
)SH";

// The start of the completion function: the command words (the command, then theme's
// sub-command), each with its summary, then the words from the command's last word on.
std::string zshCommandWords(const CompletionModel& model) {
    std::string s = R"SH(
_merrowick() {
  # The tool as typed, which the store names are read from.
  local _merrowick_tool=${words[1]/#\~/$HOME}
  local -a commands
  # The command words come first: the command, then theme's sub-command.
  if (( CURRENT == 2 )); then
    commands=(
)SH";
    for (const CompletionCommand& c : model.topLevel) s += "      " + shellQuote(zshDescribed(c)) + "\n";
    s += R"SH(    )
    _describe -t commands 'merrowick command' commands
    return
  fi
  local command=$words[2]
  local -i skip=1
  if [[ $command == theme ]]; then
    if (( CURRENT == 3 )); then
      commands=(
)SH";
    for (const CompletionCommand& c : model.themeCommands) s += "        " + shellQuote(zshDescribed(c)) + "\n";
    return s + R"SH(      )
      _describe -t commands 'theme command' commands
      return
    fi
    command="theme $words[3]"
    skip=2
  fi
  # _arguments reads the words from the command's last word on.
  shift $skip words
  (( CURRENT -= skip ))
)SH";
}

// One option as zsh's _arguments takes it: "*" for a repeatable option, "=" for one that takes
// a value, the help text, and for a value its message and what completes it.
std::string zshArgument(const CompletionOption& o) {
    // Built by appending: GCC 12 misreads "literal" + string as overlapping copies.
    std::string argument = o.repeatable ? "*--" : "--";
    argument += o.name;
    if (o.value != ValueKind::None) argument += "=";
    argument.append(1, '[').append(zshField(o.help)).append(1, ']');
    auto value = [&](const char* action) {
        argument.append(1, ':').append(zshField(o.help)).append(1, ':').append(action);
    };
    switch (o.value) {
        case ValueKind::None: break;
        case ValueKind::Text: value(" "); break;
        case ValueKind::Store: value("_merrowick_stores"); break;
        case ValueKind::File: value("_files"); break;
    }
    return argument;
}

// A case entry per command that takes options, with _arguments over them.
std::string zshOptionsByCommand(const CompletionModel& model) {
    std::string s = "\n  case $command in\n";
    for (const CompletionCommand& c : model.commands) {
        if (c.options.empty()) continue;
        s += "    " + shellQuote(c.words) + ")\n      _arguments";
        for (const CompletionOption& o : c.options) s += " \\\n        " + shellQuote(zshArgument(o));
        s += "\n      ;;\n";
    }
    return s + R"SH(    *)
      _message 'no more arguments'
      ;;
  esac
}
)SH";
}

// Loaded by compinit the file is the function's body; sourced, it registers the function.
const char* const kZshRegistration = R"SH(
# Loaded from $fpath by compinit, the file is the body of _merrowick; sourced, it registers it.
if [[ $funcstack[1] == _merrowick ]]; then
  _merrowick "$@"
else
  compdef _merrowick merrowick
fi
)SH";

}  // namespace

std::string bashCompletion(const CompletionModel& model) {
    return std::string("# bash completion for merrowick, ") + kGeneratedNote + kBashStores +
           bashCommandWords(model) + bashOptionsByCommand(model) + bashOptionValues(model) + kBashOptionNames;
}

std::string zshCompletion(const CompletionModel& model) {
    return std::string("#compdef merrowick\n# zsh completion for merrowick, ") + kGeneratedNote + kZshStores +
           zshCommandWords(model) + zshOptionsByCommand(model) + kZshRegistration;
}

std::string fishCompletion(const CompletionModel& model) {
    std::string s = std::string("# fish completion for merrowick, ") + kGeneratedNote + R"SH(
# The command words typed before the word being completed: "login", "theme push"; nothing while
# they are still being typed.
function __merrowick_command
    set -l words (commandline -opc)
    if test (count $words) -ge 2 -a "$words[2]" != theme
        echo $words[2]
    else if test (count $words) -ge 3
        echo "theme $words[3]"
    end
end

# Whether the word being completed is the command (no argument) or theme's sub-command (theme).
function __merrowick_needs
    set -l words (commandline -opc)
    if test (count $argv) -eq 0
        test (count $words) -eq 1
    else
        test (count $words) -eq 2 -a "$words[2]" = $argv[1]
    end
end

function __merrowick_is
    set -l command (__merrowick_command)
    test "$command" = $argv[1]
end

# The saved stores' names, from `merrowick stores` ("* name  api", "  name  api").
function __merrowick_stores
    set -l tool (string replace -r '^~' $HOME -- (commandline -opc)[1])
    $tool stores 2>/dev/null | string replace -rf '^[* ] (.*)  [^ ]*$' '$1'
end

# Nothing but what is listed below: no file names where the tool takes no word.
complete -c merrowick -f
)SH";
    for (const CompletionCommand& c : model.topLevel)
        s += "complete -c merrowick -n __merrowick_needs -a " + fishQuote(c.words) + " -d " + fishQuote(c.summary) +
             "\n";
    for (const CompletionCommand& c : model.themeCommands)
        s += "complete -c merrowick -n '__merrowick_needs theme' -a " + fishQuote(c.words) + " -d " +
             fishQuote(c.summary) + "\n";
    for (const CompletionCommand& c : model.commands) {
        for (const CompletionOption& o : c.options) {
            s += "complete -c merrowick -n " + fishQuote("__merrowick_is " + shellQuote(c.words)) + " -l " + o.name;
            switch (o.value) {
                case ValueKind::None: break;
                case ValueKind::Text: s += " -x"; break;
                case ValueKind::Store: s += " -x -a '(__merrowick_stores)'"; break;
                case ValueKind::File: s += " -r -F"; break;
            }
            s += " -d " + fishQuote(o.help) + "\n";
        }
    }
    return s;
}

}  // namespace mw
