// The command line's reference, docs/cli.md (the manual page is made from
// it), against the definitions the program parses with: every option a
// command takes is in that command's synopsis and has its entry under
// Options, and the reference names no option that does not exist.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_app.h"

namespace halvor::cli {
namespace {

using Names = std::set<std::string>;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The options a piece of text names: words that start with '-' or "--" and
// a letter, not inside another word ("--sim-fault", not its "-fault").
Names OptionWords(const std::string& text) {
  Names words;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-') continue;
    const unsigned char before = i == 0 ? ' ' : static_cast<unsigned char>(text[i - 1]);
    if (std::isalnum(before) || before == '-') continue;
    size_t j = i + (i + 1 < text.size() && text[i + 1] == '-' ? 2 : 1);
    if (j >= text.size() || !std::isalpha(static_cast<unsigned char>(text[j]))) continue;
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '-'))
      ++j;
    words.insert(text.substr(i, j - i));
    i = j;
  }
  return words;
}

// What the reference says, read from its structure: the synopsis block's
// lines ("halvor-cli COMMAND ..." with groups "NAME: ..." beside them) and
// the items of the Options section ("- `--name VALUE`: ...").
struct Reference {
  std::map<std::string, Names> synopsis;  // by command; "" for halvor-cli itself
  Names described;
  std::string problem;  // the structure not found
};

Reference ReadReference(const std::string& text, const Names& commands) {
  Reference ref;
  const std::vector<std::string> lines = Lines(text);
  size_t at = 0;
  while (at < lines.size() && lines[at] != "## Synopsis") ++at;
  while (at < lines.size() && lines[at].rfind("```", 0) != 0) ++at;
  if (at == lines.size()) {
    ref.problem = "no code block under \"## Synopsis\"";
    return ref;
  }
  // Entries: a line that starts one, and the indented lines that go on with it.
  std::vector<std::pair<std::string, std::string>> entries;  // (head word, text)
  for (++at; at < lines.size() && lines[at].rfind("```", 0) != 0; ++at) {
    const std::string& line = lines[at];
    if (line.empty()) continue;
    if (line[0] == ' ' && !entries.empty()) {
      entries.back().second += " " + line;
    } else if (line.rfind("halvor-cli ", 0) == 0) {
      std::istringstream words(line.substr(11));
      std::string command;
      words >> command;
      entries.push_back({commands.count(command) ? command : "", line});
    } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
      entries.push_back({line.substr(0, colon) + ":", line.substr(colon + 1)});
    }
  }
  std::map<std::string, std::string> groups;
  for (const auto& [head, body] : entries) {
    if (head.size() > 1 && head.back() == ':') groups[head.substr(0, head.size() - 1)] = body;
  }
  for (const auto& [head, body] : entries) {
    if (!head.empty() && head.back() == ':') continue;
    Names& names = ref.synopsis[head];
    std::string whole = body;
    for (const auto& [group, options] : groups) {
      if (body.find("[" + group + "]") != std::string::npos) whole += " " + options;
    }
    for (const std::string& name : OptionWords(whole)) names.insert(name);
  }
  // The Options section: up to the next section of the same level.
  size_t options = 0;
  while (options < lines.size() && lines[options] != "## Options") ++options;
  if (options == lines.size()) ref.problem = "no \"## Options\" section";
  for (size_t i = options + 1; i < lines.size() && lines[i].rfind("## ", 0) != 0; ++i) {
    const std::string& line = lines[i];
    if (line.rfind("- `", 0) != 0) continue;
    const size_t colon = line.find("`:");
    if (colon == std::string::npos) continue;
    // "- `-q`, `--quiet`: ..." names both; a code span's first word is its option.
    std::string term = line.substr(2, colon + 1 - 2);
    for (size_t open = term.find('`'); open != std::string::npos; open = term.find('`', open)) {
      const size_t close = term.find('`', open + 1);
      if (close == std::string::npos) break;
      std::istringstream words(term.substr(open + 1, close - open - 1));
      std::string word;
      words >> word;
      if (!word.empty() && word[0] == '-') ref.described.insert(word);
      open = close + 1;
    }
  }
  return ref;
}

// An option's names as a user types them.
Names NamesOf(const CLI::Option* option) {
  Names names;
  for (const std::string& s : option->get_snames()) names.insert("-" + s);
  for (const std::string& l : option->get_lnames()) names.insert("--" + l);
  return names;
}

struct Program {
  std::map<std::string, Names> offered;  // what each command's help offers; "" for the program
  Names all;                             // every option name, offered or not
  Names commands;
  std::vector<std::string> value_words;
};

Program ReadProgram() {
  CLI::App app{"", "halvor-cli"};
  CliArgs args;
  const CliCommands c = DefineCommands(app, args);
  Program p;
  for (const std::string& name : NamesOf(app.get_help_ptr())) p.offered[""].insert(name);
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : NamesOf(option)) {
      p.all.insert(name);
      if (!option->get_group().empty()) p.offered[""].insert(name);
    }
  }
  for (const CLI::App* command : app.get_subcommands({})) {
    p.commands.insert(command->get_name());
    Names& offered = p.offered[command->get_name()];
    for (const CLI::Option* option : command->get_options()) {
      const Names names = NamesOf(option);
      p.all.insert(names.begin(), names.end());
      // Every command has --help; the reference says it once, for the program.
      if (option == command->get_help_ptr() || option->get_group().empty()) continue;
      offered.insert(names.begin(), names.end());
    }
  }
  for (const auto& [option, words] : c.value_words) {
    p.value_words.insert(p.value_words.end(), words.begin(), words.end());
  }
  return p;
}

std::string Joined(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

Names Minus(const Names& a, const Names& b) {
  Names out;
  for (const std::string& name : a) {
    if (!b.count(name)) out.insert(name);
  }
  return out;
}

const std::string kReference = std::string(HALVOR_SOURCE_DIR) + "/docs/cli.md";

TEST(CliReference, EachCommandsSynopsisNamesExactlyTheOptionsItTakes) {
  const Program program = ReadProgram();
  const Reference ref = ReadReference(Read(kReference), program.commands);
  ASSERT_EQ(ref.problem, "");
  for (const auto& [command, offered] : program.offered) {
    SCOPED_TRACE("halvor-cli " + (command.empty() ? std::string("(before the command)") : command));
    ASSERT_TRUE(ref.synopsis.count(command)) << "no synopsis line in " << kReference;
    const Names& named = ref.synopsis.at(command);
    EXPECT_EQ(Joined(Minus(offered, named)), "") << "taken, but not in the synopsis";
    EXPECT_EQ(Joined(Minus(named, offered)), "") << "in the synopsis, but not taken";
  }
  for (const auto& [command, named] : ref.synopsis) {
    EXPECT_TRUE(program.offered.count(command)) << "a synopsis line for no command: " << command;
  }
}

TEST(CliReference, EveryOptionHasItsEntryAndEveryEntryIsAnOption) {
  const Program program = ReadProgram();
  const Reference ref = ReadReference(Read(kReference), program.commands);
  ASSERT_EQ(ref.problem, "");
  EXPECT_EQ(Joined(Minus(program.all, ref.described)), "")
      << "options with no entry under \"## Options\" in " << kReference;
  EXPECT_EQ(Joined(Minus(ref.described, program.all)), "")
      << "entries under \"## Options\" for options halvor-cli does not have";
}

TEST(CliReference, NamesTheValuesTheOptionsTake) {
  // The formats of --format, the fault kinds of --sim-fault, forever.
  const std::string text = Read(kReference);
  for (std::string word : ReadProgram().value_words) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(text.find("`" + word) != std::string::npos ||
                text.find(" " + word + "`") != std::string::npos);
  }
}

// The test's own reading, on a reference of its own: a group expands, a
// continuation line belongs to its entry, an entry lists each name.
TEST(CliReference, ReadsTheStructureItChecks) {
  const std::string text =
      "# t\n## Synopsis\n\n```\nhalvor-cli go FILE [G] [--one]\n    [--two N]\n"
      "halvor-cli -V|--version [--json]\n\nG: [--grouped] [-x|--ex]\n```\n"
      "## Options\n- `--one`: a\n- `-x`, `--ex VALUE`: b\n  - `--nested`: not an entry\n"
      "## Later\n- `--later`: not an entry\n";
  const Reference ref = ReadReference(text, {"go"});
  ASSERT_EQ(ref.problem, "");
  EXPECT_EQ(Joined(ref.synopsis.at("go")), "--ex --grouped --one --two -x");
  EXPECT_EQ(Joined(ref.synopsis.at("")), "--json --version -V");
  EXPECT_EQ(Joined(ref.described), "--ex --one -x");
  EXPECT_EQ(Joined(OptionWords("--sim-fault KIND[=ARG] a-b 1-1.4 -v|--trace x--y")),
            "--sim-fault --trace -v");
}

// The manual page is made from the reference at every build.
TEST(CliReference, TheManualPageIsMadeFromIt) {
  const std::string page = Read(HALVOR_MAN_PAGE);
  ASSERT_FALSE(page.empty()) << HALVOR_MAN_PAGE;
  EXPECT_THAT(page, ::testing::HasSubstr(".TH \"HALVOR-CLI\" \"1\""));
  EXPECT_THAT(page, ::testing::HasSubstr(".SH NAME\n"));
  EXPECT_THAT(page, ::testing::HasSubstr(".SH EXIT STATUS\n"));
  for (const std::string& name : ReadProgram().all) {
    EXPECT_NE(page.find(name), std::string::npos) << name << " is not in " << HALVOR_MAN_PAGE;
  }
}

TEST(CliReference, TheHelpIsShortAndPointsToIt) {
  CLI::App app{"", "halvor-cli"};
  CliArgs args;
  DefineCommands(app, args);
  const std::string help = app.help();
  EXPECT_THAT(help, ::testing::HasSubstr("man halvor-cli"));
  EXPECT_THAT(help, ::testing::HasSubstr("docs/cli.md"));
  // The commands, not their options: those are in each command's help.
  EXPECT_THAT(help, ::testing::Not(::testing::HasSubstr("--sim-fault")));
}

}  // namespace
}  // namespace halvor::cli
