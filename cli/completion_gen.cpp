// Writes halvor-cli's completion scripts for bash and zsh. It builds the
// command line through DefineCommands, the same definitions the program
// parses with, and walks them: commands, their options and what each
// option's value is. The build runs it, so a new option or command reaches
// the scripts without anyone editing them.
//
// Usage: halvor-completion-gen BASH_SCRIPT ZSH_SCRIPT
#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_app.h"

namespace {

using halvor::cli::CliArgs;
using halvor::cli::CliCommands;

constexpr const char* kProgram = "halvor-cli";

// What completes an option's value, or a positional argument.
enum class ValueKind {
  kNone,   // a flag: no value
  kFree,   // a value nothing can be offered for (an address, a number)
  kFiles,  // file names
  kWords,  // one of a known set of words
};

struct OptionInfo {
  std::vector<std::string> names;  // "-q", "--quiet"
  std::string description;
  ValueKind value = ValueKind::kNone;
  std::string type_name;           // FILE, SECONDS|forever, ...
  std::vector<std::string> words;  // for kWords
  bool repeats = false;            // may be given more than once
  bool hidden = false;             // left out of the help: not offered either
};

struct CommandInfo {
  std::string name;  // "" for the program itself
  std::string description;
  std::vector<OptionInfo> options;
  std::vector<OptionInfo> positionals;  // in order; value says how each completes
};

ValueKind KindOf(const CLI::Option* option, const CliCommands& c, std::vector<std::string>* words) {
  if (const auto found = c.value_words.find(option); found != c.value_words.end()) {
    *words = found->second;
    return ValueKind::kWords;
  }
  // FILE and PATH name something in the file system: a firmware file, an
  // audit log, where the simulated flash goes, a device node.
  const std::string type = option->get_type_name();
  if (type == "FILE" || type == "PATH" || option->get_name() == "FILE" ||
      option->get_name() == "AUDIT") {
    return ValueKind::kFiles;
  }
  return ValueKind::kFree;
}

CommandInfo Walk(const CLI::App& app, const std::string& name, const CliCommands& c) {
  CommandInfo info;
  info.name = name;
  info.description = app.get_description();
  for (const CLI::Option* option : app.get_options()) {
    OptionInfo o;
    o.description = option->get_description();
    o.hidden = option->get_group().empty();
    const bool takes_value = option->get_items_expected_max() > 0;
    if (takes_value) {
      // A positional argument goes by its name (FILE), not its type (TEXT).
      // CLI11 appends its checks' descriptions after a ':' (K:K): only the first part.
      o.type_name = option->nonpositional() ? option->get_type_name() : option->get_name();
      o.type_name = o.type_name.substr(0, o.type_name.find(':'));
      o.value = KindOf(option, c, &o.words);
    }
    o.repeats = option->get_expected_max() > 1;
    if (!option->nonpositional()) {
      info.positionals.push_back(o);
      continue;
    }
    for (const std::string& s : option->get_snames()) o.names.push_back("-" + s);
    for (const std::string& l : option->get_lnames()) o.names.push_back("--" + l);
    info.options.push_back(o);
  }
  // Options of the program that a command passes up to it are offered
  // after the command too; the ones it does not are refused there.
  if (const CLI::App* parent = app.get_parent(); parent != nullptr && app.get_fallthrough()) {
    for (const OptionInfo& o : Walk(*parent, "", c).options) {
      const bool known = std::any_of(info.options.begin(), info.options.end(),
                                     [&](const OptionInfo& mine) { return mine.names == o.names; });
      if (!known) info.options.push_back(o);
    }
  }
  return info;
}

std::string Join(const std::vector<std::string>& words, const char* between = " ") {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : between) + w;
  return text;
}

// --- bash ------------------------------------------------------------------

// The words of a case pattern: "image --format"|"check --format"
std::string Patterns(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : "|") + ("\"" + item + "\"");
  return text;
}

void WriteBash(std::ostream& out, const CommandInfo& top,
               const std::vector<CommandInfo>& commands) {
  std::vector<const CommandInfo*> all{&top};
  for (const CommandInfo& command : commands) all.push_back(&command);

  // Each option that takes a value, by what completes it: "COMMAND OPTION"
  // (the program's own options under the empty command).
  std::vector<std::string> files, free;
  std::vector<std::pair<std::string, std::string>> worded;  // pattern, words
  for (const CommandInfo* command : all) {
    for (const OptionInfo& o : command->options) {
      for (const std::string& n : o.names) {
        const std::string key = command->name + " " + n;
        if (o.value == ValueKind::kFiles) files.push_back(key);
        if (o.value == ValueKind::kFree) free.push_back(key);
        if (o.value == ValueKind::kWords) worded.emplace_back(key, Join(o.words));
      }
    }
  }

  out << "# bash completion for " << kProgram << R"(: generated when it is built, from the
# program's own definitions of its commands and options. Do not edit.

# Sets COMPREPLY to the file names that begin with $cur.
_halvor_cli_files() {
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
  return 0
}

# Sets COMPREPLY to the words of $1 that begin with $cur; a word that goes
# on with an argument after '=' gets no space behind it.
_halvor_cli_words() {
  COMPREPLY=($(compgen -W "$1" -- "$cur"))
  local w
  for w in "${COMPREPLY[@]}"; do
    [[ $w == *= ]] && { compopt -o nospace 2>/dev/null; break; }
  done
  return 0
}

# Completes the value of option $2 of command $1 and succeeds, or fails
# when that option takes no value.
_halvor_cli_value() {
  case "$1 $2" in
)";
  for (const auto& [key, words] : worded) {
    out << "    " << Patterns({key}) << ") _halvor_cli_words \"" << words << "\" ;;\n";
  }
  if (!files.empty()) out << "    " << Patterns(files) << ")\n      _halvor_cli_files ;;\n";
  if (!free.empty()) out << "    " << Patterns(free) << ")\n      COMPREPLY=() ;;\n";
  out << R"(    *) return 1 ;;
  esac
  return 0
}

_halvor_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev="" cmd="" opts="" word
  local -i cword=$COMP_CWORD i positionals=0 given=0
  COMPREPLY=()
  # Bash splits "--format=elf" at the '=', so the option is a word further back.
  if [[ $cur == "=" ]]; then
    cur="" prev=${COMP_WORDS[cword-1]}
  elif ((cword >= 2)) && [[ ${COMP_WORDS[cword-1]} == "=" ]]; then
    prev=${COMP_WORDS[cword-2]}
  elif ((cword >= 1)); then
    prev=${COMP_WORDS[cword-1]}
  fi

  # The command, and how many of its positional arguments are there already;
  # the value after an option that takes one is neither.
  for ((i = 1; i < cword; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -?* ]]; then
      if [[ ${COMP_WORDS[i+1]} == "=" ]]; then
        ((i += 2))
      elif (COMPREPLY=(); cur=""; _halvor_cli_value "$cmd" "$word" >/dev/null); then
        ((i += 1))
      fi
    elif [[ -z $cmd ]]; then
      cmd=$word
    else
      ((given += 1))
    fi
  done

  case $cmd in
)";
  for (const CommandInfo* command : all) {
    std::vector<std::string> names;
    for (const OptionInfo& o : command->options) {
      if (o.hidden) continue;
      names.insert(names.end(), o.names.begin(), o.names.end());
    }
    out << "    " << Patterns({command->name}) << ") opts=\"" << Join(names)
        << "\" positionals=" << command->positionals.size() << " ;;\n";
  }
  out << R"(    *) return 0 ;;
  esac

  if [[ $prev == -* ]] && _halvor_cli_value "$cmd" "$prev"; then
    return 0
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
  elif [[ -z $cmd ]]; then
    COMPREPLY=($(compgen -W ")";
  std::vector<std::string> names;
  for (const CommandInfo& command : commands) names.push_back(command.name);
  out << Join(names) << R"(" -- "$cur"))
  elif ((given < positionals)); then
    _halvor_cli_files
  fi
  return 0
}

complete -F _halvor_cli )"
      << kProgram << "\n";
}

// --- zsh -------------------------------------------------------------------

// Text inside a single-quoted _arguments spec: no quote ends it early, and
// what the spec's own syntax uses is escaped (brackets in a description, a
// colon in a message or a command's name).
std::string ZshText(const std::string& text, const char* special = ":\\") {
  std::string escaped;
  for (char ch : text) {
    if (ch == '\'') {
      escaped += "'\\''";
    } else if (std::string_view(special).find(ch) != std::string_view::npos) {
      escaped += '\\';
      escaped += ch;
    } else if (ch == '\n') {
      escaped += ' ';
    } else {
      escaped += ch;
    }
  }
  return escaped;
}

std::string ZshAction(const OptionInfo& o) {
  switch (o.value) {
    case ValueKind::kFiles:
      return "_files";
    case ValueKind::kWords:
      // The leading space has _arguments call it as it stands, without
      // compadd options of its own in front of the words.
      return " _halvor-cli_words " + Join(o.words);
    case ValueKind::kFree:
    case ValueKind::kNone:
      break;
  }
  return " ";
}

// One _arguments spec for an option: the names that exclude each other, the
// names, the description and, for an option with a value, how it completes.
std::string ZshSpec(const OptionInfo& o, const std::string& indent) {
  std::string spec;
  const std::string names = Join(o.names);
  const std::string value =
      o.value == ValueKind::kNone ? "" : ":" + ZshText(o.type_name) + ":" + ZshAction(o);
  std::string repeat = o.repeats ? "*" : "";
  std::string out;
  for (const std::string& name : o.names) {
    // A long option's value may follow after '=' or as the next word; a
    // short one's directly or as the next word.
    const std::string takes = o.value == ValueKind::kNone ? "" : (name.size() > 2 ? "=" : "+");
    std::string exclusion = o.repeats || o.names.size() < 2 ? "" : "(" + names + ")";
    out += (out.empty() ? "" : " \\\n" + indent) +
           ("'" + exclusion + repeat + name + takes + "[" + ZshText(o.description, "[]\\") + "]" +
            value + "'");
  }
  return out;
}

void WriteZsh(std::ostream& out, const CommandInfo& top, const std::vector<CommandInfo>& commands) {
  out << "#compdef " << kProgram << R"(
# zsh completion for halvor-cli: generated when it is built, from the
# program's own definitions of its commands and options. Do not edit.

# Offers the words given; one that goes on with an argument after '=' gets
# no space behind it.
_halvor-cli_words() {
  local -a plain open
  plain=(${@:#*=})
  open=(${(M)@:#*=})
  compadd -a plain
  compadd -S '' -a open
}

_halvor-cli() {
  local curcontext=$curcontext state state_descr line ret=1
  typeset -A opt_args
  _arguments -C -S \
)";
  for (const OptionInfo& o : top.options) {
    if (!o.hidden) out << "    " << ZshSpec(o, "    ") << " \\\n";
  }
  out << R"(    '1:command:->command' \
    '*::argument:->argument' && ret=0

  case $state in
    command)
      local -a commands
      commands=(
)";
  for (const CommandInfo& command : commands) {
    out << "        '" << ZshText(command.name) << ":" << ZshText(command.description) << "'\n";
  }
  out << R"(      )
      _describe -t commands 'halvor-cli command' commands && ret=0
      ;;
    argument)
      curcontext=${curcontext%:*:*}:halvor-cli-$line[1]:
      case $line[1] in
)";
  for (const CommandInfo& command : commands) {
    out << "        " << command.name << ")\n          _arguments -S \\\n";
    for (const OptionInfo& o : command.options) {
      if (!o.hidden) out << "            " << ZshSpec(o, "            ") << " \\\n";
    }
    int position = 0;
    for (const OptionInfo& p : command.positionals) {
      out << "            '" << ++position << ":" << ZshText(p.type_name) << ":" << ZshAction(p)
          << "' \\\n";
    }
    out << "            && ret=0\n          ;;\n";
  }
  out << R"(      esac
      ;;
  esac
  return ret
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _halvor-cli "$@"
else
  compdef _halvor-cli halvor-cli
fi
)";
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    std::cerr << "halvor-completion-gen: cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: halvor-completion-gen BASH_SCRIPT ZSH_SCRIPT\n";
    return 2;
  }
  CLI::App app{"", kProgram};
  CliArgs args;
  const CliCommands c = halvor::cli::DefineCommands(app, args);

  const CommandInfo top = Walk(app, "", c);
  std::vector<CommandInfo> commands;
  for (const CLI::App* sub : app.get_subcommands({})) {
    commands.push_back(Walk(*sub, sub->get_name(), c));
  }

  std::ostringstream bash, zsh;
  WriteBash(bash, top, commands);
  WriteZsh(zsh, top, commands);
  return WriteFile(argv[1], bash.str()) && WriteFile(argv[2], zsh.str()) ? 0 : 1;
}
