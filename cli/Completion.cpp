// SPDX-License-Identifier: MIT
#include "cli/Completion.h"

namespace vok::cli {

namespace {

enum class Value { none, archive, copy, other };

Value ValueOf(const CompletedOption& o) {
    if (o.argument.empty()) return Value::none;
    if (o.argument == "FILE") return Value::archive;
    if (o.argument == "[NAME]" || o.argument == "NAME") return Value::copy;
    return Value::other;
}

// The options (all, or those taking one kind of value) as "--long" and "-s", joined by between.
std::string Words(const std::vector<CompletedOption>& options, const std::string& between,
                  std::optional<Value> value = std::nullopt) {
    std::string words;
    for (const auto& o : options) {
        if (value && ValueOf(o) != *value) continue;
        words += (words.empty() ? "--" : between + "--") + o.longName;
        if (o.shortName) words += between + "-" + o.shortName;
    }
    return words;
}

std::string Bash(const std::vector<CompletedOption>& options) {
    return "# bash completion for vok-restore, made by vok-restore --completion bash\n"
           "_vok_restore() {\n"
           "    local cur prev\n"
           "    cur=${COMP_WORDS[COMP_CWORD]}\n"
           "    prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    case $prev in\n"
           "        " +
           Words(options, "|", Value::copy) +
           ")\n"
           "            local IFS=$'\\n'\n"
           "            COMPREPLY=($(compgen -W \"$(\"${COMP_WORDS[0]}\" --completion copies 2>/dev/null)\" -- "
           "\"$cur\"))\n"
           "            return ;;\n"
           "        " +
           Words(options, "|", Value::other) +
           ")\n"
           "            return ;;\n"
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '" +
           Words(options, " ") +
           "' -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    # An archive: zip files and the folders on the way to one.\n"
           "    local IFS=$'\\n'\n"
           "    COMPREPLY=($(compgen -d -- \"$cur\") $(compgen -f -X '!*.[Zz][Ii][Pp]' -- \"$cur\"))\n"
           "    compopt -o filenames 2>/dev/null\n"
           "}\n"
           "complete -F _vok_restore vok-restore\n";
}

std::string Zsh(const std::vector<CompletedOption>& options) {
    std::string arguments;
    for (const auto& o : options) {
        std::string action;
        switch (ValueOf(o)) {
            case Value::none: break;
            case Value::archive: action = ":archive:_files -g \"*.(zip|ZIP)(-.)\""; break;
            case Value::copy: action = "::saved copy:_vok_restore_copies"; break;
            case Value::other: action = ":" + o.argument + ": "; break;
        }
        const std::string eq = ValueOf(o) == Value::none ? "" : ValueOf(o) == Value::copy ? "=" : "=-";
        if (o.shortName)
            arguments += "    '(-" + std::string(1, o.shortName) + " --" + o.longName + ")'{-" + o.shortName + ",--" +
                         o.longName + eq + "}'" + action + "' \\\n";
        else
            arguments += "    '--" + o.longName + eq + action + "' \\\n";
    }
    return "#compdef vok-restore\n"
           "# zsh completion for vok-restore, made by vok-restore --completion zsh\n"
           "_vok_restore_copies() {\n"
           "    local -a copies\n"
           "    copies=(${(f)\"$(${words[1]} --completion copies 2>/dev/null)\"})\n"
           "    _describe 'saved copy' copies\n"
           "}\n"
           "_arguments -s \\\n" +
           arguments + "    \"*:archive:_files -g '*.(zip|ZIP)(-.)'\"\n";
}

std::string Fish(const std::vector<CompletedOption>& options) {
    std::string lines =
        "# fish completion for vok-restore, made by vok-restore --completion fish\n"
        "complete -c vok-restore -k -f -a '(__fish_complete_suffix .zip)'\n";
    for (const auto& o : options) {
        std::string line = "complete -c vok-restore -l " + o.longName;
        if (o.shortName) line += std::string(" -s ") + o.shortName;
        switch (ValueOf(o)) {
            case Value::none: break;
            case Value::archive: line += " -r -F"; break;
            case Value::copy: line += " -x -a '(vok-restore --completion copies 2>/dev/null)'"; break;
            case Value::other: line += " -x"; break;
        }
        lines += line + "\n";
    }
    return lines;
}

}  // namespace

std::optional<std::string> CompletionScript(const std::string& shell, const std::vector<CompletedOption>& options) {
    if (shell == "bash") return Bash(options);
    if (shell == "zsh") return Zsh(options);
    if (shell == "fish") return Fish(options);
    return std::nullopt;
}

}  // namespace vok::cli
