// SPDX-License-Identifier: Apache-2.0
// mass11: converts Mass 11 documents, through the filter module loaded at run
// time, to each format of the registry (a subcommand each), and shows the
// module's identification (info). Here: the commands, their options and help.
#include <string.h>

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

#include "batch.h"
#include "declarations.h"
#include "filter/session.h"
#include "identify.h"
#include "messages.h"
#include "parse_errors.h"
#include "plan.h"
#ifdef MASS11_WRITE_MAN_PAGE
#include "man_page.h"
#endif
#include "filter/module.h"
#ifdef MASS11_HAVE_SERVICE
#include "service.h"
#endif
#include "settings.h"
#include "system/process_start.h"
#include "system/temporary_files.h"
#include "writers/registry.h"

namespace {

using namespace mass11;

// Joins the registry's names with '|' and puts the fixed commands last, so a format added to the
// registry turns up in the usage line and the error messages by itself. With text as the only
// format and no service built in, the result is "text|identify|info".
std::string CommandList() {
    std::string list;
    for (const RendererInfo &renderer : Renderers()) list += renderer.name + "|";
#ifdef MASS11_HAVE_SERVICE
    list += "serve|";
#endif
    return list + "identify|info";
}

// Says why, then how to call the program, both kept off standard output, where a document may be
// going. It hands back the status for bad usage, so a caller can end with "return
// UsageError(...)".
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
    // The names take 24 columns and make_option_desc wraps to 79 - 24 = 55, so a full line stops
    // one short of column 80. Both follow from this one number.
    static constexpr size_t kNameColumns = 24;
    PlainFormatter() { column_width(kNameColumns); }
    // Replaces the library's notes on type, default and range with the option_text alone. An
    // option that sets none, such as a flag, shows only its names, so a new option that takes a
    // value needs an option_text to show that it does.
    std::string make_option_opts(const CLI::Option *option) const override {
        return option->get_option_text().empty() ? std::string() : " " + option->get_option_text();
    }
    std::string make_option_desc(const CLI::Option *option) const override {
        return Wrapped(option->get_description(), 79 - kNameColumns, "");
    }
};

// Every exit status, as the manual page lists them too.
std::string ExitStatusHelp() {
    std::string text = "Exit status:\n";
    for (const ExitStatus &status : ExitStatuses()) {
        // Two spaces and a field of 14 make the 16 columns that the wrap width and the indent
        // below count on; all three change together. Codes of more than 14 characters push their
        // first line to the right, and snprintf cuts them at 29.
        char codes[32];
        snprintf(codes, sizeof codes, "  %-14s", status.codes);
        text += codes + Wrapped(status.meaning, 79 - 16, std::string(16, ' ')) + "\n";
    }
    return text;
}

// What each information code is, as far as a host can tell: the others are
// fixed numbers the filter answers with, which mean nothing to this host.
std::string InfoCodeName(uint16_t code) {
    switch (code) {
    case MASS11_INFO_SAVE_BLOCK_SIZE: return "save block, bytes";
    case MASS11_INFO_DECODER_STATE_SIZE: return "decoder state, bytes";
    case MASS11_INFO_BUILD_DATE: return "build date";
    case MASS11_INFO_BUILD_TIME: return "build time";
    case MASS11_INFO_MAGIC: return "magic number";
    // Code 13 lands here too, though PrintInfo shows it in hexadecimal. A code the module does not
    // answer also keeps this name, followed by "(none)".
    default: return "a fixed number";
    }
}

void PrintInfo(const FilterModule &module) {
    const FilterInfo info = IdentificationOf(module);
    // The name is read with a bound, since it may fill its array and leave no room for a NUL.
    std::string name(info.name, strnlen(info.name, sizeof info.name));
    printf("filter:  %s\n", name.c_str());
    printf("module:  %s\n", module.path().c_str());
    printf("kind:    %d\n", info.kind);
    printf("version: 0x%X\n", static_cast<unsigned>(info.version));
    printf("information codes (VwGetInfo):\n");
    for (uint16_t code = 1; code <= 13; ++code) {
        // Cleared anew for each code: what the module leaves unwritten reads as zero, and nothing
        // of the previous code's answer shows through.
        unsigned char answer[32] = {0};
        // Zero is taken as "no answer to this code"; any other result means that answer was filled
        // in. How its bytes are read is chosen by the code alone, as nothing here tells their type
        // or length.
        int16_t known = module.entries().getInfo(answer, code);
        const std::string name = InfoCodeName(code) + ":";
        if (known == 0) {
            printf("  %2u %-22s (none)\n", code, name.c_str());
        } else if (code == MASS11_INFO_BUILD_DATE || code == MASS11_INFO_BUILD_TIME) {
            // Fixed in the module: hosts identify the filter by them, so they
            // say nothing of when this copy was built.
            printf("  %2u %-22s %.12s%s\n", code, name.c_str(),
                   reinterpret_cast<const char *>(answer),
                   code == MASS11_INFO_BUILD_DATE
                       ? " (fixed: the filter's identification, not when this copy was built)"
                       : " (fixed)");
        } else if (code == MASS11_INFO_MAGIC || code == 13) {
            // Copied out rather than read through a cast pointer, because a byte array promises no
            // alignment for a uint32_t. The bytes count in the host's own order.
            uint32_t value;
            memcpy(&value, answer, sizeof value);
            printf("  %2u %-22s 0x%08X\n", code, name.c_str(), value);
        } else {
            // Every remaining code is read as a 16-bit number from the first two bytes of the
            // answer. A new code with a wider answer needs a branch of its own: on a little-endian
            // host 70000 would print as 4464.
            uint16_t value;
            memcpy(&value, answer, sizeof value);
            printf("  %2u %-22s %u\n", code, name.c_str(), value);
        }
    }
}

// The footer of one format's help, built from its registry entry. The extension is joined to
// "memo" as it stands, so it has to bring its own dot.
std::string Examples(const RendererInfo &renderer) {
    const std::string &n = renderer.name, &x = renderer.extension;
    std::string text = "Examples:\n";
    // Only text is shown writing to standard output; every other format gets an example with -o
    // and its own extension.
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
    // Starts at 2, past the program and the command. RunCommand compares these names with the
    // command's own options before the real parse, to say which command an option belongs to.
    std::vector<std::string> named;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Whatever follows a bare -- is a file name, even when it begins with a dash.
        if (arg == "--") break;
        // A lone "-" is standard input, not an option, so at least two characters are needed.
        if (arg.size() < 2 || arg[0] != '-') continue;
        // Cut down to what get_option_no_throw can look up: --max-input=1G gives --max-input, and
        // -j4 gives -j. Of joined flags such as -rq only -r is kept; the other letters are left to
        // the parser.
        if (arg[1] == '-')
            named.push_back(arg.substr(0, arg.find('=')));
        else
            named.push_back(arg.substr(0, 2));
    }
    return named;
}

// A size with its unit (K, M, G: powers of 1024). A negative one is refused:
// the option library would take -1 round to the largest size, no limit.
void AsSize(CLI::Option *option) {
    // With false, K, KB and KiB all count as 1024; true would make K and KB 1000.
    const CLI::AsSizeValue size(false);
    // The transform works on the text before it becomes a number and rewrites it in place: "1K"
    // becomes "1024". An empty result accepts the value, any other is the error. size is captured
    // by copy because this function has returned by the time the parser runs.
    option->transform(CLI::Validator(
        [size](std::string &value) {
            // Leading blanks are passed over first, so a quoted " -1" is refused just as -1 is.
            const size_t first = value.find_first_not_of(" \t");
            if (first != std::string::npos && value[first] == '-')
                return "a size cannot be negative: " + value;
            return size(value);
        },
        "SIZE"));
}

// Kept apart because the converting commands and info share it, and OwnersOf asks it too. The
// option writes into settings when the line is parsed, so settings must live until then.
void AddModuleOption(CLI::App *on, Settings &settings) {
    on->add_option("--module", settings.module,
                   "the filter module (default: $MASS11_MODULE, else the one beside "
                   "this program or installed with it)")
        ->option_text("PATH");
}

// The options the format declares in the registry, with the checks of their
// values.
void AddFormatOptions(CLI::App *on, const RendererInfo &renderer, Settings &settings) {
    for (const FormatOption &declared : renderer.options) {
        const std::string flag = "--" + declared.name;
        // A std::map never moves its elements, so the references handed to the parser below stay
        // valid while later options add entries. A vector or an unordered container with other
        // rules could not simply take its place.
        std::map<std::string, std::string> &values = settings.formatOptions;
        if (declared.kind == FormatOption::kFlag) {
            // A flag has an entry only when it was given, with the value "1". The name is copied
            // into the callback, which runs later, during the parse.
            on->add_flag_callback(
                flag, [&values, name = declared.name] { values[name] = "1"; },
                declared.description);
            continue;
        }
        // Indexing the map creates the entry at once, so an option left out is there with an empty
        // string, unlike a flag left out, which has no entry. Code that reads formatOptions has to
        // take empty as not given.
        CLI::Option *option = on->add_option(flag, values[declared.name], declared.description);
        option->option_text(declared.valueName);
        // A bad value is refused during the parse and ends as a usage error. kFlag never reaches
        // this switch; its case keeps the list of kinds complete.
        switch (declared.kind) {
        case FormatOption::kNumber: option->check(CLI::Range(declared.least, declared.most)); break;
        case FormatOption::kChoice: option->check(CLI::IsMember(declared.choices)); break;
        case FormatOption::kSize: AsSize(option); break;
        case FormatOption::kFlag: break;
        }
    }
}

// A converting command's options. Only the command that is run gets them:
// making them all takes longer than a small conversion.
void AddConversionOptions(CLI::App *on, const RendererInfo &renderer, Settings &settings) {
    const std::string &x = renderer.extension;
    // A name without dashes makes this positional: it collects the words that no option takes. It
    // is not marked as required, so a line with no files still parses.
    on->add_option("files", settings.inputs,
                   "documents and, with -r, folders; - reads standard input")
        ->option_text("FILE...");
    on->add_option(
          "-o,--output", settings.output,
          "write to the file PATH; with several inputs, a folder, or a PATH that is a folder "
          "or ends in /: one NAME" +
              x + " per input in the folder PATH" +
              (renderer.needsFile ? "; - is standard output (one input, not a terminal)"
                                  : "; - is standard output"))
        ->option_text("PATH");
    on->add_flag("--beside", settings.beside, "write each output next to its input, as NAME" + x);
    on->add_flag("-r,--recursive", settings.recursive,
                 "convert every file in the folders given, and in the folders inside them "
                 "(sorted; under -o the tree is mirrored)");
    on->add_flag("--follow-links", settings.followLinks,
                 "with -r, follow links that lead out of the folder walked too (by default "
                 "each is reported and skipped)");
    on->add_flag("--all-files", settings.allFiles,
                 "with -r, also convert the files found in folders that are not Mass 11 "
                 "documents, each with a warning (by default each is skipped with a note)");
    // An option that fills a vector would otherwise take every word after it: in --match '*.m11'
    // archive the folder would become a second pattern. With allow_extra_args(false) each --match
    // takes one, and repeating it adds more.
    on->add_option("--match", settings.matches,
                   "take only files found in folders or lists whose name matches GLOB "
                   "(*, ?, [...]; with a /, the path below the folder); may be repeated")
        ->option_text("GLOB")
        ->allow_extra_args(false);
    on->add_option("--files-from", settings.filesFrom,
                   "also convert the files named in FILE, one per line (- reads standard "
                   "input)")
        ->option_text("FILE");
    // AsSize wraps the whole chain because it needs the option pointer that option_text returns.
    // The setting then receives plain bytes: 64M arrives as 67108864.
    AsSize(on->add_option("--max-list", settings.maxList,
                          "fail when the --files-from list holds more than SIZE bytes (default "
                          "64M)")
               ->option_text("SIZE"));
    AsSize(on->add_option("--max-input", settings.maxInput,
                          "fail an input of more than SIZE bytes, a file, a pipe or standard "
                          "input alike (default 1G); a stream is read into a temporary file first")
               ->option_text("SIZE"));
    on->add_flag("-0,--null", settings.nulSeparated,
                 "the names in the --files-from list end in a NUL byte, not a line end");
    on->add_flag("--skip-existing", settings.skipExisting,
                 "leave outputs that exist and skip their inputs, so a stopped run can be "
                 "started again");
    on->add_flag("--no-clobber", settings.noClobber,
                 "never replace an existing file: such an input fails");
    on->add_flag("--force", settings.force,
                 "let -o FILE replace an existing file that does not end in " + x);
    on->add_option("--report", settings.report,
                   "write one JSON object per input to FILE (a .jsonl file): " + ReportFields())
        ->option_text("FILE");
    on->add_flag("-q,--quiet", settings.quiet, "no progress bar and no summary line");
    on->add_flag("--strict", settings.strict,
                 "a result that does not look like a document fails instead of being warned about");
    // A format that needs a file does not have --label at all, so giving it there is answered by
    // the OwnersOf check with the formats that do.
    if (!renderer.needsFile)
        on->add_flag("--label", settings.label,
                     "print ==> NAME <== before each document on standard output");
    // Pages count from 1, so 0 is refused here; the upper end is the largest 32-bit number.
    on->add_option("--page", settings.page, "convert only page N (1 = first)")
        ->option_text("N")
        ->check(CLI::Range(1u, 0xFFFFFFFFu));
    on->add_option("--page-lines", settings.pageLines,
                   "a page ends after N line breaks, for --page (default " +
                       std::to_string(kDefaultLinesPerPage) + ")")
        ->option_text("N")
        ->check(CLI::Range(1u, 0xFFFFFFFFu));
    on->add_flag("--page-breaks", settings.pageBreaks,
                 "for --page: a page also ends with each page break, the rest of its line "
                 "beginning the next, as the viewer's pages do");
    on->add_option("-j,--jobs", settings.jobs,
                   "convert N documents at once, 1 to 1024 (default: the number of processors)")
        ->option_text("N")
        ->check(CLI::Range(1u, 1024u));
    // 1u << 20 is the 1048576 of the help text, in KB: a buffer of 1 GiB at most.
    on->add_option("--buffer-kb", settings.bufferKb,
                   "the filter's read buffer in KB, 1 to 1048576 (default 64)")
        ->option_text("N")
        ->check(CLI::Range(1u, 1u << 20));
    AddModuleOption(on, settings);
    AddFormatOptions(on, renderer, settings);
}

// The commands that have an option, for a command line that gives it to another.
std::string OwnersOf(const std::string &option) {
    // Declares each command's options on a throwaway parser and asks whether the option is among
    // them. That is slow, but happens only when the command given lacks the option. Options of
    // identify and serve are not searched: one that only they have gives an empty result, and the
    // parser reports it. The result reads like "'text', 'info'".
    std::string owners;
    auto add = [&](const std::string &name, CLI::App &scratch) {
        if (scratch.get_option_no_throw(option) != nullptr)
            owners += (owners.empty() ? "'" : ", '") + name + "'";
    };
    for (const RendererInfo &renderer : Renderers()) {
        // New for each format, because the library throws when one parser is given the same option
        // name twice. The Settings beside it is never read, but the options refer to it.
        CLI::App scratch;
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

namespace {

// Declares the commands, checks the command line for mistakes it can explain better than the
// library, parses it, and only then does the work. The callbacks merely note the command in
// chosen, so conversions run outside the parser and its exception handlers. The result is the exit
// status.
int RunCommand(int argc, char **argv) {
    StandardStreamsAsBytes();
    FileSizeLimitFailsWrites();
    CLI::App app{"Converts Mass 11 documents through the filter module."};
    // A subcommand copies the formatter, failure message, footer and option style from app when it
    // is created. They are therefore set before the first add_subcommand; set later, they would
    // reach only the top level.
    app.formatter(std::make_shared<PlainFormatter>());
    app.set_version_flag("--version", std::string("mass11 ") + MASS11_VERSION);
    // Exactly one command: a parse that succeeds has run one command's callback, and chosen is not
    // empty.
    app.require_subcommand(1);
    // The library's own failures, should it print one, in the house's words too.
    app.failure_message([named = argc > 1 ? std::string(argv[1]) : std::string()](
                            const CLI::App *, const CLI::Error &e) {
        return "mass11: " + PlainFailure(e, named, CommandList()) + "\n";
    });
    app.footer(ExitStatusHelp() +
               "Run 'mass11 COMMAND --help' for a command's options and examples.");
    // Paths such as /tmp/a.m11 are file names on every platform, not options.
    app.allow_windows_style_options(false);
    // Shared by the commands, several of which bind the same fields, such as inputs. Normally only
    // the named command's options are bound; the manual page build binds them all, but returns
    // before parsing.
    Settings settings;
    std::string chosen;

#ifdef MASS11_WRITE_MAN_PAGE
    const bool everyCommand = true;  // the manual page lists every command's options
#else
    const bool everyCommand = false;
#endif
    // The first word as typed, taken before the parse to decide whose options to create. It may
    // also be an option such as --help, so the checks below test for a leading dash.
    const std::string named = argc > 1 ? argv[1] : "";
    std::map<std::string, CLI::App *> commands;
    for (const RendererInfo &renderer : Renderers()) {
        CLI::App *on = app.add_subcommand(renderer.name, "convert to " + renderer.description);
        commands[renderer.name] = on;
        on->footer(Examples(renderer));
        // A command not named still exists, without its options, so that the top-level help can
        // list it.
        if (everyCommand || named == renderer.name) AddConversionOptions(on, renderer, settings);
        on->callback([&chosen, name = renderer.name] { chosen = name; });
    }
    CLI::App *identify = app.add_subcommand(
        "identify", "tell whether each file is a Mass 11 document, with its media type");
    if (everyCommand || named == "identify") {
        identify->add_option("files", settings.inputs, "files; - reads standard input")
            ->option_text("FILE...");
        identify->add_flag("-q,--quiet", settings.quiet,
                           "print nothing: the exit status alone answers");
    }
    identify->footer(
        "Prints NAME: MEDIA-TYPE: VERDICT for each FILE, by the structure of its records\n"
        "(at most its first MiB is read). The type is application/x-mass11 for documents,\n"
        "damaged ones included, and application/octet-stream for anything else.\n"
        "Exit status: 0 when every FILE is a Mass 11 document; 1 when some FILE is not one,\n"
        "or is a damaged one; 2 for bad usage; 3 when some FILE could not be read (named in\n"
        "a message; the others are still identified).\n"
        "Examples:\n"
        "  mass11 identify memo.m11 archive/notes.txt\n"
        "  mass11 identify -q archive/memo.m11 && mass11 text archive/memo.m11");
    identify->callback([&chosen] { chosen = "identify"; });
    commands["identify"] = identify;
    CLI::App *info = app.add_subcommand("info", "show the filter module's identification");
    if (everyCommand || named == "info") AddModuleOption(info, settings);
    info->callback([&chosen] { chosen = "info"; });
    commands["info"] = info;
#ifdef MASS11_HAVE_SERVICE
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
    // Must return before the checks below: in this build argv[1] is the template's path, which
    // they would refuse as an unknown command.
    return WriteManPage(app, argv[1], argv[2]);
#endif

    // What the option library would say less plainly.
    if (!named.empty() && named[0] != '-' && commands.count(named) == 0)
        return UsageError("unknown command '" + named + "': the commands are " + CommandList());
    if (!named.empty() && named[0] != '-') {
        // The check above has made sure that the name is in the map; otherwise the index would
        // insert a null pointer, used a few lines on.
        CLI::App *given = commands[named];
        for (const std::string &name : NamedOptions(argc, argv)) {
            if (name == "-h" || name == "--help" || given->get_option_no_throw(name) != nullptr)
                continue;
            const std::string owners = OwnersOf(name);
            if (owners.empty()) continue;  // unknown everywhere: the library says so
            // For example, info -j4 is told that -j belongs to the converting commands, each by
            // name, and not to 'info'.
            return UsageError(name + " is an option of " + owners + ", not of '" + named + "'");
        }
    }

    // Help and version requests arrive as exceptions derived from ParseError, so their handlers
    // must stand before its own. app.exit prints what was asked for and returns 0.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // Not app.exit, which would return the library's own error numbers: all bad usage ends
        // with status 2.
        return UsageError(PlainFailure(e, named, CommandList()));
    }

#ifdef MASS11_HAVE_SERVICE
    // The service takes SIGTERM and SIGINT itself, to drain what is in flight.
    if (chosen == "serve") return service::Serve(serveSettings, MASS11_VERSION);
#endif
    // Before any thread starts: the other commands may write files.
    RemoveTemporaryFilesOnInterruption();
    if (chosen == "identify") {
        // Checked here because the parser accepts a line without files.
        if (settings.inputs.empty()) return UsageError("no input: name the files to identify");
        return Identify(settings.inputs, settings.quiet);
    }
    if (chosen == "info") {
        std::unique_ptr<FilterModule> module = LoadModuleOrSay(settings.module);
        if (!module) return 1;
        PrintInfo(*module);
        return 0;
    }

    // Every command that is not a format has returned by now, so chosen is a registry name and the
    // lookup finds it. A new command of another kind must be handled above this line, or a null
    // pointer is dereferenced here.
    const RendererInfo &renderer = *FindRenderer(chosen);
    // Looks at the settings together, once all are parsed, and before Convert starts; an empty
    // answer means no mistake.
    const std::string mistake = UsageMistake(renderer, settings);
    if (!mistake.empty()) return UsageError(mistake);
    return Convert(renderer, settings);
}

}  // namespace

int main(int argc, char **argv) {
    // Comes first, before anything else in the program can open a file.
    mass11::HoldStandardDescriptors();
    // identify's own status for an answer that could not be given.
    const bool identifying = argc > 1 && strcmp(argv[1], "identify") == 0;
    // RunCommand is an argument, so it has ended and its local objects are gone before the streams
    // are finished. Its status goes in together with the one for a failure at this last step,
    // which differs for identify because there 1 already means "not a document".
    return mass11::FinishStandardStreams(RunCommand(argc, argv),
                                         identifying ? mass11::kIdentifyUnreadable : 1);
}
