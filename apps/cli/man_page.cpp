// SPDX-License-Identifier: Apache-2.0
#include "man_page.h"

#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "declarations.h"

namespace mass11 {

namespace {

const char kCommandsMarker[] = ".\\\" generated: commands";
const char kOptionsMarker[] = ".\\\" generated: options";
const char kExitStatusMarker[] = ".\\\" generated: exit statuses";

// Text as roff reads it literally: backslashes escaped, '-' as the minus
// sign that a reader can copy into a shell, no line taken for a request.
std::string Roff(const std::string &text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

std::string Bold(const std::string &text) { return "\\fB" + Roff(text) + "\\fR"; }
std::string Italic(const std::string &text) { return "\\fI" + Roff(text) + "\\fR"; }

std::string Sentence(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = text[0] - 'a' + 'A';
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

// The word after an option in the help text: its own, or its type.
std::string ValueName(const CLI::Option &option) {
    if (option.get_type_size_max() == 0) return std::string();  // a flag
    if (!option.get_option_text().empty()) return option.get_option_text();
    const std::string type = option.get_type_name();
    return type.substr(0, type.find(':'));
}

// What the checks and the default add to the description, as the help text has them.
std::string Limits(const CLI::Option &option) {
    std::string limits;
    if (option.get_option_text().empty() && option.get_type_size_max() != 0) {
        const std::string type = option.get_type_name();
        const size_t colon = type.find(':');
        if (colon != std::string::npos) limits = type.substr(colon + 1);
    }
    if (!option.get_default_str().empty())
        limits += (limits.empty() ? "" : "; ") + std::string("default ") + option.get_default_str();
    return limits.empty() ? limits : " (" + limits + ")";
}

// Every name of the option as the synopsis shows them: -o|--output.
std::string Names(const CLI::Option &option, const char *separator) {
    std::string names;
    for (const std::string &name : option.get_snames())
        names += (names.empty() ? "" : separator) + Bold("-" + name);
    for (const std::string &name : option.get_lnames())
        names += (names.empty() ? "" : separator) + Bold("--" + name);
    return names;
}

// The commands: named subcommands (a nameless one is a group of options).
std::vector<const CLI::App *> CommandsOf(const CLI::App &app) {
    return app.get_subcommands([](const CLI::App *sub) { return !sub->get_name().empty(); });
}

// A command's options, those of its option groups included, as --help lists them.
std::vector<const CLI::Option *> OptionsOf(const CLI::App &command) {
    std::vector<const CLI::Option *> options = command.get_options();
    for (const CLI::App *group :
         command.get_subcommands([](const CLI::App *sub) { return sub->get_name().empty(); })) {
        const std::vector<const CLI::Option *> more = OptionsOf(*group);
        options.insert(options.end(), more.begin(), more.end());
    }
    return options;
}

std::string Synopsis(const CLI::App &command, const std::string &name) {
    std::string line = ".B " + Roff("mass11 " + name) + "\n";
    std::string positionals;
    for (const CLI::Option *option : OptionsOf(command)) {
        if (option->get_group().empty()) continue;  // hidden from --help too
        if (!option->nonpositional()) {
            std::string word = option->get_option_text();
            if (word.empty())
                word = option->get_name(true) + (option->get_items_expected_max() > 1 ? "..." : "");
            word = Italic(word);
            positionals += " " + (option->get_required() ? word : "[" + word + "]");
            continue;
        }
        const std::string value = ValueName(*option);
        line += "[" + Names(*option, "|") + (value.empty() ? "" : " " + Italic(value)) + "]\n";
    }
    if (!positionals.empty()) line += positionals.substr(1) + "\n";
    return line;
}

std::string Commands(const CLI::App &app) {
    std::string out;
    for (const CLI::App *command : CommandsOf(app)) {
        out += ".SS " + Roff("mass11 " + command->get_name()) + "\n";
        out += Roff(Sentence(command->get_description())) + "\n.PP\n";
        out += Synopsis(*command, command->get_name());
        // Examples and notes the command's --help adds to the program's own.
        const std::string footer = command->get_footer();
        if (!footer.empty() && footer != app.get_footer())
            out += ".PP\n.nf\n" + Roff(footer) + (footer.back() == '\n' ? "" : "\n") + ".fi\n";
    }
    return out;
}

// An option as --help shows it in one command; the same option may read
// differently in another (its output extension, for example).
struct OptionUse {
    const CLI::Option *option;
    std::string command;  // empty: the program itself
};

std::string Options(const CLI::App &app) {
    std::vector<std::string> order;            // options' names, first seen first
    std::vector<std::vector<OptionUse>> uses;  // per name, in command order
    std::vector<const CLI::App *> commands = {&app};
    for (const CLI::App *command : CommandsOf(app)) commands.push_back(command);
    for (const CLI::App *command : commands) {
        for (const CLI::Option *option : OptionsOf(*command)) {
            if (option->get_group().empty() || !option->nonpositional()) continue;
            const std::string key = option->get_name(false, true);
            size_t at = std::find(order.begin(), order.end(), key) - order.begin();
            if (at == order.size()) {
                order.push_back(key);
                uses.emplace_back();
            }
            uses[at].push_back({option, command == &app ? "" : command->get_name()});
        }
    }

    std::string out;
    for (const std::vector<OptionUse> &use : uses) {
        const CLI::Option &first = *use.front().option;
        const std::string value = ValueName(first);
        out += ".TP\n" + Names(first, ", ") + (value.empty() ? "" : " " + Italic(value)) + "\n";
        // One paragraph per distinct text, with the commands it belongs to
        // when the option does not read the same in all of them.
        std::vector<std::string> texts;
        std::vector<std::string> owners;
        for (const OptionUse &u : use) {
            const std::string text = u.option->get_description() + Limits(*u.option);
            size_t at = std::find(texts.begin(), texts.end(), text) - texts.begin();
            const std::string owner = u.command.empty() ? "mass11" : u.command;
            if (at == texts.size()) {
                texts.push_back(text);
                owners.push_back(Bold(owner));
            } else {
                owners[at] += ", " + Bold(owner);
            }
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            if (i > 0) out += ".br\n";
            out += (texts.size() > 1 ? owners[i] + ": " : "") + Roff(Sentence(texts[i])) + "\n";
        }
        // Which commands have it, unless all of them do.
        const bool ofTheProgram = use.front().command.empty();
        const size_t inCommands = use.size() - (ofTheProgram ? 1 : 0);
        if (inCommands == 0) {
            out += ".br\nWithout a command.\n";
        } else if (texts.size() == 1 && inCommands != commands.size() - 1) {
            out += ".br\n" + std::string(use.size() > 1 ? "Commands: " : "Command: ") + owners[0] +
                   ".\n";
        }
    }
    return out;
}

// As --help lists them: "129, 130, 143" as three tags of one paragraph.
std::string ExitStatusList() {
    std::string out;
    for (const ExitStatus &status : ExitStatuses()) {
        std::string codes = status.codes, tag = ".TP\n";
        for (size_t at; (at = codes.find(", ")) != std::string::npos; codes.erase(0, at + 2)) {
            out += tag + ".B " + codes.substr(0, at) + "\n";
            tag = ".TQ\n";
        }
        out += tag + ".B " + codes + "\n" + Roff(Sentence(status.meaning)) + "\n";
    }
    return out;
}

}  // namespace

std::string ManPage(const CLI::App &app, const std::string &pageTemplate) {
    std::istringstream in(pageTemplate);
    std::string page;
    for (std::string line; std::getline(in, line);) {
        if (line == kCommandsMarker) {
            page += Commands(app);
        } else if (line == kOptionsMarker) {
            page += Options(app);
        } else if (line == kExitStatusMarker) {
            page += ExitStatusList();
        } else {
            page += line + "\n";
        }
    }
    return page;
}

int WriteManPage(const CLI::App &app, const char *templatePath, const char *outputPath) {
    std::ifstream in(templatePath, std::ios::binary);
    std::ostringstream pageTemplate;
    if (in.is_open()) pageTemplate << in.rdbuf();
    if (!in.is_open() || in.bad()) {
        fprintf(stderr, "mass11-man: cannot read %s\n", templatePath);
        return 1;
    }
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    out << ManPage(app, pageTemplate.str());
    out.close();
    if (!out) {
        fprintf(stderr, "mass11-man: cannot write %s\n", outputPath);
        return 1;
    }
    return 0;
}

}  // namespace mass11
