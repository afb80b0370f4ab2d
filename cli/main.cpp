// mass11: converts Mass 11 documents to text, HTML, OpenDocument or a trace of
// the calls between host and filter, through the filter module loaded at run time.
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

#include "batch.h"
#include "filter/session.h"
#include "messages.h"
#ifdef MASS11_WRITE_MAN_PAGE
#include "man_page.h"
#endif
#include "filter/module.h"
#ifdef MASS11_HAVE_SERVICE
#include "service.h"
#endif
#include "settings.h"
#include "system/temporary_files.h"
#include "writers/renderers.h"

namespace {

using namespace mass11;

// Each renderer adds its own "|", and "info" closes the list without one, so the result fits
// between the braces of the usage line.
std::string CommandList() {
    std::string list;
    for (const RendererInfo &renderer : Renderers()) list += renderer.name + "|";
#ifdef MASS11_HAVE_SERVICE
    list += "serve|";
#endif
    return list + "info";
}

// Returns the exit status for bad usage, so that main can write "return UsageError(...)" wherever
// it finds a mistake.
int UsageError(const std::string &why) {
    Message(why);
    fprintf(stderr,
            "usage: mass11 {%s} [options] FILE...\n"
            "Run 'mass11 --help' or 'mass11 COMMAND --help' for more.\n",
            CommandList().c_str());
    return 2;
}

// Options as words people read: "-j, --jobs N", with no type notation, and
// descriptions wrapped to fit 80 columns.
class PlainFormatter : public CLI::Formatter {
  public:
    // Shared by the column setting and the wrapping width below, which have to agree for the lines
    // to fit.
    static constexpr size_t kNameColumns = 24;
    PlainFormatter() { column_width(kNameColumns); }
    // Shows just the text given with option_text, after a space: "N" follows "-j,--jobs" as " N".
    // An option without such a text, as the flags are, shows nothing here.
    std::string make_option_opts(const CLI::Option *option) const override {
        return option->get_option_text().empty() ? std::string() : " " + option->get_option_text();
    }
    std::string make_option_desc(const CLI::Option *option) const override {
        const std::string &text = option->get_description();
        // 79 - 24 leaves 55 characters for each line of a description.
        constexpr size_t kRoom = 79 - kNameColumns;
        std::string wrapped, line;
        size_t start = 0;
        for (;;) {
            const size_t space = text.find(' ', start);
            // Takes one word at a time. At the last word find answers npos, and substr then takes
            // the rest of the text.
            const std::string word =
                text.substr(start, space == std::string::npos ? space : space - start);
            // The 1 is the space before the word: a line of 50 characters still takes a word of 4
            // (55) but not one of 5 (56). A word longer than the room gets a line to itself, and
            // the test for an empty line keeps a blank line from being put before it.
            if (!line.empty() && line.size() + 1 + word.size() > kRoom) {
                wrapped += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            // Leaves before start is computed from npos, which would wrap around to 0 and begin
            // the text again.
            if (space == std::string::npos) break;
            start = space + 1;
        }
        return wrapped + line;
    }
};

void PrintInfo(const FilterModule &module) {
    const FilterInfo info = IdentificationOf(module);
    // The name is a fixed array that may be filled to its last byte, so its length is bounded by
    // the array and not by a terminator alone.
    std::string name(info.name, strnlen(info.name, sizeof info.name));
    printf("filter:  %s\n", name.c_str());
    printf("module:  %s\n", module.path().c_str());
    printf("kind:    %d\n", info.kind);
    printf("version: 0x%X\n", static_cast<unsigned>(info.version));
    printf("information codes:\n");
    // Asks for each code from 1 to 13 in turn. How the answer is read depends on the code: as
    // text, as a 32-bit value or, for the rest, as a 16-bit value.
    for (uint16_t code = 1; code <= 13; ++code) {
        // Zeroed anew for each code, so an answer shorter than the type it is read as leaves zeros
        // and not bytes of the code before.
        unsigned char answer[32] = {0};
        int16_t known = module.entries().getInfo(answer, code);
        if (known == 0) {
            printf("  %2u: (none)\n", code);
        } else if (code == MASS11_INFO_BUILD_DATE || code == MASS11_INFO_BUILD_TIME) {
            // At most 12 characters are printed, whether or not the answer ends in a zero byte.
            printf("  %2u: %.12s\n", code, reinterpret_cast<const char *>(answer));
        } else if (code == MASS11_INFO_MAGIC || code == 13) {
            uint32_t value;
            // Copied rather than read through a cast pointer, since a byte array need not be
            // aligned for a wider integer. The value is taken in the machine's own byte order.
            memcpy(&value, answer, sizeof value);
            printf("  %2u: 0x%08X\n", code, value);
        } else {
            uint16_t value;
            memcpy(&value, answer, sizeof value);
            printf("  %2u: %u\n", code, value);
        }
    }
}

// Builds the help footer of one converting command. The text command has a first example of its
// own because --layout and --width exist only there.
std::string Examples(const RendererInfo &renderer) {
    // The extension is put straight after "memo", so it has to bring its own dot.
    const std::string &n = renderer.name, &x = renderer.extension;
    std::string text = "Examples:\n";
    if (n == "text")
        text +=
            "  mass11 text --layout --width 72 memo.m11         # wrapped, on standard output\n";
    else
        text += "  mass11 " + n + " -o memo" + x + " memo.m11\n";
    text +=
        "  mass11 " + n + " -r -o converted archive    # archive's tree, mirrored in converted\n";
    text += "  mass11 " + n +
            " -r --match '*.m11' --skip-existing --report run.jsonl -o converted archive";
    return text;
}

// The options a command line names, as they are spelled before a value.
std::vector<std::string> NamedOptions(int argc, char **argv) {
    std::vector<std::string> named;
    // Begins at 2, past the program and the command.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") break;
        // A lone "-" is standard input, not an option, and is passed over with the plain file
        // names.
        if (arg.size() < 2 || arg[0] != '-') continue;
        // "--width=72" gives "--width" and "-j8" gives "-j". Of short flags run together, as in
        // "-qr", the first is taken.
        if (arg[1] == '-')
            named.push_back(arg.substr(0, arg.find('=')));
        else
            named.push_back(arg.substr(0, 2));
    }
    return named;
}

// Used by the converting commands, by info, and by OwnersOf for its lookups. The option keeps a
// reference to settings.module, so settings must outlive the parsing.
void AddModuleOption(CLI::App *on, Settings &settings) {
    on->add_option("--module", settings.module,
                   "the filter module (default: $MASS11_MODULE, else the one beside "
                   "this program or installed with it)")
        ->option_text("PATH");
}

// A converting command's options. Only the command that is run gets them:
// making them all takes longer than a small conversion.
void AddConversionOptions(CLI::App *on, const RendererInfo &renderer, Settings &settings) {
    const std::string &x = renderer.extension;
    // Has no dashes, so it is the positional argument and collects the file names on the command
    // line.
    on->add_option("files", settings.inputs,
                   "documents and, with -r, folders; - reads standard input")
        ->option_text("FILE...");
    // Kept in a variable because --beside and --label below rule it out.
    CLI::Option *output = on->add_option(
        "-o,--output", settings.output,
        "write to the file PATH; with several inputs, a folder, or a PATH that is a folder "
        "or ends in /: one NAME" +
            x + " per input in the folder PATH" +
            (renderer.needsFile ? "" : "; - is standard output"));
    output->option_text("PATH");
    // Excluding works in both directions: -o with --beside is an error whichever comes first.
    on->add_flag("--beside", settings.beside, "write each output next to its input, as NAME" + x)
        ->excludes(output);
    on->add_flag("-r,--recursive", settings.recursive,
                 "convert every file in the folders given, and in the folders inside them "
                 "(sorted; under -o the tree is mirrored)");
    // The option fills a list, and such an option would go on taking the words after it. With
    // extra arguments off, "--match '*.m11' archive" takes the pattern alone and leaves archive as
    // an input; more patterns need --match again.
    on->add_option("--match", settings.matches,
                   "take only files found in folders or lists whose name matches GLOB "
                   "(*, ?, [...]; with a /, the path below the folder); may be repeated")
        ->option_text("GLOB")
        ->allow_extra_args(false);
    on->add_option("--files-from", settings.filesFrom,
                   "also convert the files named in FILE, one per line (- reads standard "
                   "input)")
        ->option_text("FILE");
    on->add_flag("-0,--null", settings.nulSeparated,
                 "the names in the --files-from list end in a NUL byte, not a line end");
    CLI::Option *skip = on->add_flag("--skip-existing", settings.skipExisting,
                                     "leave outputs that exist and skip their inputs, so a "
                                     "stopped run can be started again");
    // --no-clobber rules out both --skip-existing and, further down, --force. Those two may be
    // given together.
    CLI::Option *noClobber = on->add_flag("--no-clobber", settings.noClobber,
                                          "never replace an existing file: such an input fails");
    noClobber->excludes(skip);
    on->add_flag("--force", settings.force,
                 "let -o FILE replace an existing file that does not end in " + x)
        ->excludes(noClobber);
    on->add_option("--report", settings.report,
                   "write one JSON object per input to FILE (a .jsonl file): input, output, "
                   "status, message, bytes, lines, pages, milliseconds")
        ->option_text("FILE");
    on->add_flag("-q,--quiet", settings.quiet, "no progress bar and no summary line");
    on->add_flag("--strict", settings.strict,
                 "a result that does not look like a document fails instead of being warned about");
    // Labels are for standard output, so a format that needs a file does not get the option at
    // all. Any -o rules it out, even "-o -".
    if (!renderer.needsFile)
        on->add_flag("--label", settings.label,
                     "print ==> NAME <== before each document on standard output")
            ->excludes(output);
    // Pages count from 1, and 0 is refused here because page 0 stands for the whole document when
    // a job runs.
    on->add_option("--page", settings.page, "convert only page N (1 = first)")
        ->option_text("N")
        ->check(CLI::Range(1u, 0xFFFFFFFFu));
    on->add_option("--page-lines", settings.pageLines,
                   "a page ends after N line breaks, for --page (default 60)")
        ->option_text("N")
        ->check(CLI::Range(1u, 0xFFFFFFFFu));
    on->add_option("-j,--jobs", settings.jobs,
                   "convert N documents at once, 1 to 1024 (default: the number of processors)")
        ->option_text("N")
        ->check(CLI::Range(1u, 1024u));
    // 1u << 20 is the 1048576 KB of the help text, that is 1 GB; the two have to change together.
    on->add_option("--buffer-kb", settings.bufferKb,
                   "the filter's read buffer in KB, 1 to 1048576 (default 64)")
        ->option_text("N")
        ->check(CLI::Range(1u, 1u << 20));
    AddModuleOption(on, settings);
    if (renderer.name == "text") {
        on->add_flag("--layout", settings.layout,
                     "expand tabs to the ruler's stops with their leaders");
        // 0 is within the range, unlike in the options above: Render puts no wrapping in between
        // when the width is 0.
        on->add_option("--width", settings.width,
                       "wrap lines longer than N columns at spaces, keeping their indent "
                       "(0, the default: no wrapping)")
            ->option_text("N")
            ->check(CLI::Range(0u, 1000000u));
    }
    // Every format of the document model; trace shows the calls as they are.
    if (renderer.name != "trace")
        on->add_flag("--keep-commands", settings.keepCommands,
                     "keep the embedded commands (<BH=1>, <EF=1>, ...) in the text, every "
                     "character the filter reported; by default they are left out");
    if (renderer.name == "html")
        on->add_option("--font", settings.font,
                       "the body font: serif (the default), or mono, in which one column is "
                       "one character")
            ->option_text("NAME")
            ->check(CLI::IsMember({"serif", "mono"}));
    // The size is turned into a number before it is stored. The false makes K, M and G powers of
    // 1024, so 2G is 2147483648 bytes.
    if (renderer.name == "odt")
        on->add_option("--max-memory", settings.maxMemory,
                       "refuse a document whose package would need more memory than SIZE "
                       "while it is built (default 2G; about 15 times the input for ordinary "
                       "text, at most 160 times)")
            ->option_text("SIZE")
            ->transform(CLI::AsSizeValue(false));
    // Compared as text with the two spellings allowed, so "1.220" is refused although it is the
    // same number as 1.22.
    if (renderer.name == "pandoc")
        on->add_option("--pandoc-api", settings.pandocApi,
                       "the pandoc-api-version to write: 1.22 (pandoc 2.17) or 1.23 (pandoc 3); "
                       "default: the installed pandoc's, else 1.22")
            ->option_text("VERSION")
            ->check(CLI::IsMember({"1.22", "1.23"}));
    if (renderer.name == "pdf")
        on->add_option("--paper", settings.paper, "the paper: letter (the default) or a4")
            ->option_text("SIZE")
            ->check(CLI::IsMember({"letter", "a4"}));
}

// The commands that have an option, for a command line that gives it to another.
std::string OwnersOf(const std::string &option) {
    // The real command line holds options just for the command that was named, so the options of
    // each converting command are made again in a scratch parser and looked up there. That is
    // slow, but it happens only for an option the named command lacks. The answer reads like
    // "'text', 'html'", and is empty when none of the commands searched has the option.
    std::string owners;
    auto add = [&](const std::string &name, CLI::App &scratch) {
        if (scratch.get_option_no_throw(option) != nullptr)
            owners += (owners.empty() ? "'" : ", '") + name + "'";
    };
    for (const RendererInfo &renderer : Renderers()) {
        CLI::App scratch;
        // Nothing is parsed into it; it is there because the options need something to refer to.
        Settings unused;
        AddConversionOptions(&scratch, renderer, unused);
        add(renderer.name, scratch);
    }
    CLI::App scratch;
    Settings unused;
    AddModuleOption(&scratch, unused);
    add("info", scratch);
    return owners;
}

}  // namespace

// Builds the command line in code, looks for mistakes it can explain better than the library,
// parses, then checks combinations of options before handing over to Convert. Apart from the
// parsing callbacks, nothing acts on a command until parse has returned. The exit status is 2 for
// bad usage, and otherwise comes from the command that ran.
int main(int argc, char **argv) {
#ifdef _WIN32
    // Documents' bytes in and out, not text with line-end translation (and a
    // 0x1A that would end the input early).
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
#endif
    // Comes before any command can create a file, so that an interruption at any later point finds
    // the clean-up in place.
    RemoveTemporaryFilesOnInterruption();
    CLI::App app{"Converts Mass 11 documents through the filter module."};
    // Set before the commands are added, because a subcommand takes over its parent's formatter
    // when it is created.
    app.formatter(std::make_shared<PlainFormatter>());
    app.set_version_flag("--version", std::string("mass11 ") + MASS11_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 when every input was converted (warnings included, unless --strict);\n"
        "1 when an input, an output, the module or the odt renderer failed (each named in a\n"
        "message; the other inputs still convert); 2 for bad usage; 130, 143 or 129 when\n"
        "interrupted by SIGINT (Ctrl-C), SIGTERM or SIGHUP, with no temporary file left.\n"
        "Run 'mass11 COMMAND --help' for a command's options and examples.");
    // Paths such as /tmp/a.m11 are file names on every platform, not options.
    app.allow_windows_style_options(false);
    // The options and callbacks below keep references to these two, and parse fills them in, so
    // they must live until it has returned.
    Settings settings;
    std::string chosen;

#ifdef MASS11_WRITE_MAN_PAGE
    const bool everyCommand = true;  // the manual page lists every command's options
#else
    const bool everyCommand = false;
#endif
    // Taken from the raw arguments, since the options have to exist before parsing. When the first
    // argument is an option such as --help, no command gets its options, and the general help
    // needs none.
    const std::string named = argc > 1 ? argv[1] : "";
    std::map<std::string, CLI::App *> commands;
    // Every format is registered, though mostly without options, so the general help can list them
    // all and a mistyped command can be told from a real one.
    for (const RendererInfo &renderer : Renderers()) {
        CLI::App *on = app.add_subcommand(renderer.name, "convert to " + renderer.description);
        commands[renderer.name] = on;
        on->footer(Examples(renderer));
        if (everyCommand || named == renderer.name) AddConversionOptions(on, renderer, settings);
        // The name is copied into the callback, while chosen is shared with main and tells it
        // after parsing which command ran.
        on->callback([&chosen, name = renderer.name] { chosen = name; });
    }
    CLI::App *info = app.add_subcommand("info", "show the filter module's identification");
    if (everyCommand || named == "info") AddModuleOption(info, settings);
    info->callback([&chosen] { chosen = "info"; });
    commands["info"] = info;
#ifdef MASS11_HAVE_SERVICE
    // Apart from the conversion settings, and like them it has to outlive the parsing.
    service::ServiceSettings serveSettings;
    CLI::App *serve = app.add_subcommand(
        "serve",
        "answer conversions over HTTP, in the text-extraction interface search systems call");
    if (everyCommand || named == "serve") service::AddServeOptions(serve, serveSettings);
    serve->footer(
        "Exit status: 0 after SIGTERM or SIGINT, once what was in flight is answered (or\n"
        "--drain-seconds has passed); 1 when it cannot start; 2 for bad usage.\n"
        "Examples:\n"
        "  mass11 serve                                   # on 127.0.0.1:9998\n"
        "  curl -T memo.m11 http://127.0.0.1:9998/tika    # the text\n"
        "  mass11 serve --listen 0.0.0.0:9998 --token-file /etc/mass11/token --workers 4");
    serve->callback([&chosen] { chosen = "serve"; });
    commands["serve"] = serve;
#endif

#ifdef MASS11_WRITE_MAN_PAGE
    // Built as mass11-man: the manual page of exactly these commands and options.
    if (argc != 3) {
        fprintf(stderr, "usage: mass11-man TEMPLATE OUTPUT\n");
        return 2;
    }
    // Returns before any parsing: the arguments of this build are two paths, not a command with
    // options.
    return WriteManPage(app, argv[1], argv[2]);
#endif

    // What the option library would say less plainly.
    if (!named.empty() && named[0] != '-' && commands.count(named) == 0)
        return UsageError("unknown command '" + named + "': the commands are " + CommandList());
    if (!named.empty() && named[0] != '-') {
        // The check above has made sure the name is in the map; for a missing one, [] would add a
        // null pointer that the loop then follows.
        CLI::App *given = commands[named];
        // Done before parsing so that the message can name the right command: "mass11 html --width
        // 72 a.m11" answers that --width is an option of 'text', not of 'html'.
        for (const std::string &name : NamedOptions(argc, argv)) {
            if (name == "-h" || name == "--help" || given->get_option_no_throw(name) != nullptr)
                continue;
            const std::string owners = OwnersOf(name);
            if (owners.empty()) continue;  // unknown everywhere: the library says so
            return UsageError(name + " is an option of " + owners + ", not of '" + named + "'");
        }
    }

    // Help and version requests arrive as exceptions derived from ParseError, so they are caught
    // first; otherwise --help would end as a usage error. app.exit prints what was asked for and
    // gives the status, while real parse errors take this program's own message and status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        return UsageError(e.what());
    }

#ifdef MASS11_HAVE_SERVICE
    // Leaves before the checks below, which concern inputs and outputs that this command does not
    // have.
    if (chosen == "serve") return service::Serve(serveSettings, MASS11_VERSION);
#endif
    if (chosen == "info") {
        std::unique_ptr<FilterModule> module = LoadModuleOrSay(settings.module);
        // A module that cannot be loaded is a failure of the run, so the status is 1 and not the 2
        // of bad usage.
        if (!module) return 1;
        PrintInfo(*module);
        return 0;
    }

    // Combinations that cannot be meant.
    bool standardInput = false;
    // Only the exact word "-" counts; a file of that name can still be given as "./-".
    for (const std::string &input : settings.inputs) standardInput |= input == "-";
    if (settings.inputs.empty() && settings.filesFrom.empty())
        return UsageError("no input: name files, or give --files-from FILE");
    if (settings.beside && standardInput)
        return UsageError("--beside: standard input has no folder to write beside; give -o PATH");
    // Standard input can be read through once, so it cannot serve both purposes.
    if (standardInput && settings.filesFrom == "-")
        return UsageError("standard input cannot be both a document and the --files-from list");
    if (settings.nulSeparated && settings.filesFrom.empty())
        return UsageError("-0 is for the names of a --files-from list");
    // Files named directly are not filtered, so without folders or a list the pattern would have
    // nothing to choose from.
    if (!settings.matches.empty() && !settings.recursive && settings.filesFrom.empty())
        return UsageError("--match chooses among files found with -r or listed with --files-from");
    // "-o -" is standard output, so it does not count as writing to files.
    const bool toFiles = settings.beside || (!settings.output.empty() && settings.output != "-");
    // When several of these are given, the message names the first in this order: --skip-existing,
    // --no-clobber, --force.
    if (!toFiles && (settings.skipExisting || settings.noClobber || settings.force))
        return UsageError(std::string(settings.skipExisting ? "--skip-existing"
                                      : settings.noClobber  ? "--no-clobber"
                                                            : "--force") +
                          " is about output files: give -o PATH or --beside");
    // A command is required, and info and serve have returned by now, so chosen is the name of a
    // renderer and the pointer can be followed.
    return Convert(*FindRenderer(chosen), settings);
}
