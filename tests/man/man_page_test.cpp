// SPDX-License-Identifier: Apache-2.0
// mass11(1) is written from the command's own definitions; these tests hold
// it to what `mass11 --help` and `mass11 COMMAND --help` print, so that a
// command or option the help lists and the page does not (or the reverse)
// fails with its name.
#include <ctype.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Compares two texts as sets of names: what the executable prints under --help and what the roff
// source of mass11.1 contains. HelpCommands and HelpOptions read the first, ReadPage and
// BoldOptions the second, and Missing takes the difference in each direction so that a failure
// prints the names at fault. The last test works on the compressed pages instead and runs man over
// them. The tests share no gathered state; each collects its own texts afresh.
const std::string kExe = MASS11_EXE;
const std::string kManDir = MASS11_MAN_DIR;

struct Outcome {
    int status = -1;
    std::string out;
};

// Captures standard output only, so a caller that wants error text adds 2>&1 to the command. The
// status is what pclose returns, a raw wait status and not an exit code: exit 1 reads as 256 on
// Linux. Comparing it with 0 is therefore the sound use. It stays -1 when popen fails.
Outcome Shell(const std::string &command) {
    Outcome run;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    run.status = pclose(pipe);
    return run;
}

// Blank lines are kept as empty strings, which HelpCommands needs to see where its list ends.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Empty arguments give the top-level help. A failing command is recorded without ending the test,
// and the text printed so far is still returned.
std::string Help(const std::string &arguments) {
    Outcome run = Shell("'" + kExe + "' " + arguments + " --help 2>&1");
    EXPECT_EQ(run.status, 0) << arguments << " --help:\n" << run.out;
    return run.out;
}

// The commands `mass11 --help` lists under "Subcommands:".
std::set<std::string> HelpCommands() {
    std::set<std::string> commands;
    bool inList = false;
    for (const std::string &line : Lines(Help(""))) {
        // rfind with position 0 can match only at the start of the line, so it is a prefix test.
        if (line.rfind("Subcommands:", 0) == 0 || line.rfind("Commands:", 0) == 0) {
            inList = true;
        } else if (inList && line.empty()) {
            // The first blank line after the heading closes the list; later paragraphs indented by
            // two would otherwise be taken for commands.
            break;
        } else if (inList && line.size() > 2 && line[2] != ' ') {
            // A name starts in column 2, while a wrapped description has a space there. For "
            // text  Prints" the next space is at 6, so substr(2, 4) gives "text".
            commands.insert(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return commands;
}

// The options of a help text: the names that begin each line of its option
// lists, "  -o,--output TEXT ..." or, in a group, "    -o, --output PATH ...";
// descriptions stand further in.
std::set<std::string> HelpOptions(const std::string &help) {
    std::set<std::string> options;
    for (const std::string &line : Lines(help)) {
        // The indent range 2 to 8 separates option names from descriptions, so a wrapped
        // description line that happens to begin with a minus sign further in is not counted.
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || indent < 2 || indent > 8 || line[indent] != '-')
            continue;
        std::istringstream words(line.substr(indent));
        for (std::string word; words >> word;) {
            // "-o,--output" does not end in a comma, so it is split into two names and the loop
            // stops before TEXT. "-o," does, so the next word is read as well.
            const bool more = word.back() == ',';  // "-o," is followed by another name
            std::istringstream names(word);
            for (std::string name; std::getline(names, name, ',');)
                if (name.size() > 1 && name[0] == '-') options.insert(name);
            if (!more) break;
        }
    }
    return options;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Bold words that begin with a minus sign, as the page writes option names: \fB\-\-page\fR.
std::set<std::string> BoldOptions(const std::string &roff) {
    std::set<std::string> options;
    for (size_t at = 0; (at = roff.find("\\fB\\-", at)) != std::string::npos;) {
        // For "\fB\-\-page\fR" at 0 the end is 11; skipping the three characters of \fB leaves
        // "\-\-page", and dropping each backslash before a minus gives "--page", the spelling used
        // in the help.
        const size_t end = roff.find("\\fR", at);
        std::string name = roff.substr(at + 3, end - at - 3);
        for (size_t minus; (minus = name.find("\\-")) != std::string::npos;) name.erase(minus, 1);
        options.insert(name);
        at = end;
    }
    return options;
}

// The page's sections (.SH) and, in COMMANDS, each command's subsection (.SS mass11 NAME).
struct Page {
    std::map<std::string, std::string> sections;
    std::map<std::string, std::string> commands;
};

Page ReadPage() {
    Page page;
    std::string *into = nullptr;
    std::string section;
    for (const std::string &line : Lines(ReadFile(kManDir + "/mass11.1"))) {
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            into = &page.sections[section];
        } else if (section == "COMMANDS" && line.rfind(".SS mass11 ", 0) == 0) {
            // roff writes a name's '-' as "\-" (docx-pandoc).
            std::string name = line.substr(11);
            for (size_t minus; (minus = name.find("\\-")) != std::string::npos;)
                name.erase(minus, 1);
            into = &page.commands[name];
        } else if (into != nullptr) {
            *into += line + "\n";
        }
    }
    return page;
}

// Works in one direction, so callers ask twice with the arguments swapped. From {info, text}
// against {text} it gives " info"; an empty string means nothing is missing.
std::string Missing(const std::set<std::string> &from, const std::set<std::string> &in) {
    std::string names;
    for (const std::string &name : from)
        if (in.count(name) == 0) names += " " + name;
    return names;
}

TEST(ManPage, ListsTheCommandsOfHelp) {
    const std::set<std::string> help = HelpCommands();
    // Without this, a help text that no longer parses could leave two empty sets, which compare as
    // equal.
    ASSERT_FALSE(help.empty());
    std::set<std::string> page;
    for (const auto &command : ReadPage().commands) page.insert(command.first);
    EXPECT_EQ(Missing(help, page), "") << "commands in mass11 --help, not in mass11.1";
    EXPECT_EQ(Missing(page, help), "") << "commands in mass11.1, not in mass11 --help";
}

TEST(ManPage, EachCommandListsTheOptionsOfItsHelp) {
    const Page page = ReadPage();
    for (const std::string &command : HelpCommands()) {
        const std::set<std::string> help = HelpOptions(Help(command));
        const auto found = page.commands.find(command);
        ASSERT_NE(found, page.commands.end()) << command;
        // The whole subsection is scanned, so an option of another command set in bold there fails
        // the second comparison.
        const std::set<std::string> listed = BoldOptions(found->second);
        EXPECT_EQ(Missing(help, listed), "")
            << "options in mass11 " << command << " --help, not in its synopsis in mass11.1";
        EXPECT_EQ(Missing(listed, help), "")
            << "options in the synopsis of mass11 " << command << " in mass11.1, not in its --help";
    }
}

TEST(ManPage, DescribesEveryOptionOnce) {
    std::set<std::string> help = HelpOptions(Help(""));
    for (const std::string &command : HelpCommands()) {
        const std::set<std::string> options = HelpOptions(Help(command));
        // Options shared by several commands collapse into one name here, matching the single
        // entry the page must have.
        help.insert(options.begin(), options.end());
    }
    const Page page = ReadPage();
    const auto options = page.sections.find("OPTIONS");
    ASSERT_NE(options, page.sections.end());
    // Each entry: ".TP", then the line of its names.
    std::set<std::string> described;
    std::vector<std::string> lines = Lines(options->second);
    // The bound keeps lines[i + 1] in range when .TP is the last line, and also covers an empty
    // section.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP") continue;
        for (const std::string &name : BoldOptions(lines[i + 1])) {
            // Checked before the insertion: the count is 0 at the first entry and 1 at a second
            // one.
            EXPECT_EQ(described.count(name), 0u) << name << " is described twice";
            described.insert(name);
        }
    }
    EXPECT_EQ(Missing(help, described), "") << "options in --help, not described in mass11.1";
    EXPECT_EQ(Missing(described, help), "") << "options described in mass11.1, not in any --help";
}

TEST(ManPage, HasTheSectionsAReaderLooksFor) {
    // Section names are compared as written after ".SH ", so a heading put in quotes would be
    // stored with them and not found.
    const Page page = ReadPage();
    for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                                "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"})
        EXPECT_EQ(page.sections.count(section), 1u) << section;
}

// Every exit status the help names (its list "Exit status:", one status or
// several at the start of each entry) has its own entry in the page.
TEST(ManPage, ListsTheExitStatusesOfHelp) {
    const std::string help = Help("");
    const size_t from = help.find("Exit status:\n");
    ASSERT_NE(from, std::string::npos) << help;
    std::set<std::string> statuses;
    std::istringstream list(help.substr(from));
    std::string line;
    std::getline(list, line);
    while (std::getline(list, line) && line.rfind("  ", 0) == 0) {
        std::smatch m;
        if (!std::regex_search(line, m, std::regex("^  ((\\d+, )*\\d+) "))) continue;
        std::istringstream codes(m[1].str());
        for (std::string code; std::getline(codes >> std::ws, code, ',');) statuses.insert(code);
    }
    EXPECT_EQ(statuses, (std::set<std::string>{"0", "1", "2", "3", "129", "130", "143"}));
    const std::string section = ReadPage().sections["EXIT STATUS"];
    for (const std::string &status : statuses)
        EXPECT_NE(section.find(".B " + status + "\n"), std::string::npos)
            << "exit status " << status << " is in mass11 --help, not in EXIT STATUS of mass11.1";
}

// man itself reads the installed, compressed pages without a complaint.
TEST(ManPage, BothPagesRenderWithoutWarnings) {
    for (const char *page : {"mass11.1.gz", "mass11filter.3.gz"}) {
        // The order of redirections matters: errors go to the pipe first, then normal output is
        // discarded, so run.out holds complaints alone. Reversed, both would be lost.
        Outcome run = Shell("MANWIDTH=80 man --warnings -E UTF-8 -l '" + kManDir + "/" + page +
                            "' 2>&1 >/dev/null");
        EXPECT_EQ(run.status, 0) << page;
        EXPECT_EQ(run.out, "") << page;
        // The second run keeps the rendered text instead; its size shows that a quiet run was not
        // merely an empty page.
        Outcome text =
            Shell("MANWIDTH=80 man -E UTF-8 -l '" + kManDir + "/" + page + "' 2>/dev/null");
        EXPECT_GT(text.out.size(), 1000u) << page;
    }
}

}  // namespace
