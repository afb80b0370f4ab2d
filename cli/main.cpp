// mass11: converts Mass 11 documents to text, HTML, OpenDocument or a trace of
// the calls between host and filter, through the filter module loaded at run time.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_file.h"
#include "jobs.h"
#include "module.h"
#include "renderers.h"

namespace {

using namespace mass11;

struct Settings {
    std::vector<std::string> inputs;
    std::string output;
    std::string module;
    uint32_t bufferKb = 64;
    uint32_t page = 0;
    uint32_t pageLines = 60;
    unsigned jobs = 0;
    bool layout = false;
    std::string font = "serif";  // html: the body font
    bool beside = false;         // each output next to its input
    // pandoc's --pandoc-api; empty: the installed pandoc's
    std::string pandocApi;
};

void Message(const std::string &text) { fprintf(stderr, "mass11: %s\n", text.c_str()); }

std::unique_ptr<FilterModule> LoadModule(const Settings &settings) {
    std::string error;
    std::unique_ptr<FilterModule> module =
        FilterModule::Load(ResolveModulePath(settings.module), &error);
    if (!module) Message(error + " (choose one with --module PATH or MASS11_MODULE)");
    return module;
}

bool MakeFolder(const std::string &path) {
#ifdef _WIN32
    return mkdir(path.c_str()) == 0;
#else
    return mkdir(path.c_str(), 0777) == 0;
#endif
}

bool IsDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string OutputName(const std::string &input, const std::string &extension) {
    if (input == "-") return "stdin" + extension;
    size_t slash = input.find_last_of('/');
    std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base + extension;
}

// One line on standard error: [#####     ] 3/10
class ProgressBar {
  public:
    ProgressBar(size_t total, bool shown) : total_(total), shown_(shown) {}
    void Show(size_t finished) {
        if (!shown_) return;
        constexpr size_t kWidth = 30;
        size_t filled = total_ == 0 ? kWidth : finished * kWidth / total_;
        std::string bar(filled, '#');
        bar.resize(kWidth, ' ');
        fprintf(stderr, "\r[%s] %zu/%zu", bar.c_str(), finished, total_);
        fflush(stderr);
        visible_ = true;
    }
    void Clear() {
        if (!visible_) return;
        fprintf(stderr, "\r\033[K");
        fflush(stderr);
        visible_ = false;
    }

  private:
    size_t total_;
    bool shown_;
    bool visible_ = false;
};

int Convert(const RendererInfo &renderer, Settings settings) {
    if (settings.output == "-") settings.output.clear();  // -o - is standard output
    bool toFolder =
        !settings.output.empty() && (settings.inputs.size() > 1 || settings.output.back() == '/' ||
                                     IsDirectory(settings.output));
    if (renderer.needsFile && settings.output.empty() && !settings.beside) {
        Message(renderer.name + " output is a binary package and is not written to standard " +
                "output: give -o PATH, or --beside to write NAME" + renderer.extension +
                " next to the input");
        return 2;
    }
    if (toFolder && !IsDirectory(settings.output) && !MakeFolder(settings.output)) {
        Message("cannot create the folder " + settings.output + ": " + strerror(errno));
        return 1;
    }
    std::unique_ptr<FilterModule> module = LoadModule(settings);
    if (!module) return 1;
    SetStreamBufferKilobytes(settings.bufferKb);

    std::vector<Job> jobs;
    std::vector<std::string> early(settings.inputs.size());  // failures found before converting
    std::map<std::string, std::string> claimed;              // output path -> input
    for (size_t i = 0; i < settings.inputs.size(); ++i) {
        const std::string &input = settings.inputs[i];
        Job job{input, settings.output};
        if (toFolder || settings.beside) {
            std::string folder = settings.output;
            if (settings.beside) {
                const size_t slash = input.find_last_of('/');
                folder = slash == std::string::npos ? "." : input.substr(0, slash);
            }
            job.outputPath = folder + "/" + OutputName(input, renderer.extension);
            auto [at, fresh] = claimed.emplace(job.outputPath, input);
            if (settings.beside && input == "-") {
                early[i] = "standard input has no folder to write beside: give -o PATH";
            } else if (!fresh) {
                early[i] =
                    input + ": its output " + job.outputPath + " is already that of " + at->second;
            }
        }
        jobs.push_back(job);
    }

    JobSettings jobSettings;
    jobSettings.module = module.get();
    jobSettings.renderer = &renderer;
    jobSettings.options.layout = settings.layout;
    jobSettings.options.monospaceBody = settings.font == "mono";
    jobSettings.options.pandocApi = settings.pandocApi;
    jobSettings.page.page = settings.page;
    jobSettings.page.linesPerPage = settings.pageLines;
    jobSettings.streamToStandardOutput =
        settings.output.empty() && !settings.beside && jobs.size() == 1;

    // Inputs already refused do not run; their message keeps its place in the order.
    std::vector<size_t> runIndex;
    std::vector<Job> runnable;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (early[i].empty()) {
            runIndex.push_back(i);
            runnable.push_back(jobs[i]);
        }
    }

    unsigned threads = settings.jobs != 0 ? settings.jobs : std::thread::hardware_concurrency();
    ProgressBar bar(runnable.size(), runnable.size() > 1 && isatty(2));
    int status = 0;
    size_t printedEarly = 0;
    auto printEarlyUpTo = [&](size_t limit) {
        for (; printedEarly < limit; ++printedEarly) {
            if (early[printedEarly].empty()) continue;
            bar.Clear();
            Message(early[printedEarly]);
            status = 1;
        }
    };
    DescriptorOutput standardOutput(1, "standard output");
    RunJobs(
        runnable, jobSettings, threads,
        [&](size_t i, JobResult &result) {
            printEarlyUpTo(runIndex[i]);
            printedEarly = runIndex[i] + 1;
            if (!result.text.empty()) {
                standardOutput.Write(result.text);
                if (!standardOutput.Flush() && status == 0) {
                    bar.Clear();
                    Message(standardOutput.error());
                    status = 1;
                }
            }
            if (!result.ok) {
                bar.Clear();
                Message(result.message);
                status = 1;
            }
        },
        [&](size_t finished) { bar.Show(finished); });
    printEarlyUpTo(early.size());
    bar.Clear();
    return status;
}

void PrintInfo(const FilterModule &module) {
    // The identification the filter gives when it opens a document.
    struct InfoEvents : DocumentEvents {
        FilterInfo info{};
        void OnChar(uint16_t) override {}
        void OnDocumentInfo(const FilterInfo &i) override { info = i; }
    } events;
    std::vector<uint8_t> empty(500, 0);
    MemoryHostFile file(empty);
    { FilterSession session(module, file.host(), events); }
    std::string name(events.info.name, strnlen(events.info.name, sizeof events.info.name));
    printf("filter:  %s\n", name.c_str());
    printf("module:  %s\n", module.path().c_str());
    printf("kind:    %d\n", events.info.kind);
    printf("version: 0x%X\n", static_cast<unsigned>(events.info.version));
    printf("information codes:\n");
    for (uint16_t code = 1; code <= 13; ++code) {
        unsigned char answer[32] = {0};
        int16_t known = module.entries().getInfo(answer, code);
        if (known == 0) {
            printf("  %2u: (none)\n", code);
        } else if (code == MASS11_INFO_BUILD_DATE || code == MASS11_INFO_BUILD_TIME) {
            printf("  %2u: %.12s\n", code, reinterpret_cast<const char *>(answer));
        } else if (code == MASS11_INFO_MAGIC || code == 13) {
            uint32_t value;
            memcpy(&value, answer, sizeof value);
            printf("  %2u: 0x%08X\n", code, value);
        } else {
            uint16_t value;
            memcpy(&value, answer, sizeof value);
            printf("  %2u: %u\n", code, value);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    // Documents' bytes in and out, not text with line-end translation (and a
    // 0x1A that would end the input early).
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
#endif
    CLI::App app{"Converts Mass 11 documents through the filter module."};
    app.set_version_flag("--version", std::string("mass11 ") + MASS11_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 when every input was converted; 1 when an input, an output, the module or\n"
        "the odt renderer failed (each named in a message; the other inputs still convert);\n"
        "2 for bad usage. Run 'mass11 COMMAND --help' for a command's options.");
    // Paths such as /tmp/a.m11 are file names on every platform, not options.
    app.allow_windows_style_options(false);
    Settings settings;
    std::string chosen;

    auto addModuleOption = [&](CLI::App *command) {
        command->add_option("--module", settings.module,
                            "the filter module (default: $MASS11_MODULE, else the one beside "
                            "this program)");
    };
    for (const RendererInfo &renderer : Renderers()) {
        CLI::App *command = app.add_subcommand(renderer.name, "convert to " + renderer.description);
        command->add_option("files", settings.inputs, "documents; - reads standard input")
            ->required();
        CLI::Option *output = command->add_option(
            "-o,--output", settings.output,
            "output file, or folder for several inputs or when it ends in / (same "
            "base name, " +
                renderer.extension + ")" + (renderer.needsFile ? "" : "; - is standard output"));
        command
            ->add_flag("--beside", settings.beside,
                       "write each output next to its input, as NAME" + renderer.extension)
            ->excludes(output);
        addModuleOption(command);
        command
            ->add_option("--buffer-kb", settings.bufferKb,
                         "the filter's read buffer in KB (host option 111)")
            ->capture_default_str()
            ->check(CLI::Range(1u, 1u << 20));
        command->add_option("--page", settings.page, "convert only page N (1 = first)")
            ->check(CLI::Range(1u, 0xFFFFFFFFu));
        command->add_option("--page-lines", settings.pageLines, "lines per page, for --page")
            ->capture_default_str()
            ->check(CLI::Range(1u, 0xFFFFFFFFu));
        command
            ->add_option("-j,--jobs", settings.jobs,
                         "documents converted at once (default: the number of processors)")
            ->check(CLI::Range(1u, 1024u));
        if (renderer.name == "text")
            command->add_flag("--layout", settings.layout,
                              "expand tabs to the ruler's stops with their leaders");
        if (renderer.name == "html")
            command
                ->add_option("--font", settings.font,
                             "the body font: serif, or mono (one column a character)")
                ->capture_default_str()
                ->check(CLI::IsMember({"serif", "mono"}));
        if (renderer.name == "pandoc")
            command
                ->add_option("--pandoc-api", settings.pandocApi,
                             "the pandoc-api-version to write: 1.22 (pandoc 2.17) or 1.23 (pandoc "
                             "3); default: the installed pandoc's, else 1.22")
                ->check(CLI::IsMember({"1.22", "1.23"}));
        command->callback([&chosen, name = renderer.name] { chosen = name; });
    }
    CLI::App *info = app.add_subcommand("info", "show the filter module's identification");
    addModuleOption(info);
    info->callback([&chosen] { chosen = "info"; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        fprintf(stderr, "mass11: %s\n", e.what());
        fprintf(stderr,
                "usage: mass11 {text|html|md|pandoc|trace|odt} [options] FILE...  |  mass11 info\n"
                "Run 'mass11 --help' for more.\n");
        return 2;
    }

    if (chosen == "info") {
        std::unique_ptr<FilterModule> module = LoadModule(settings);
        if (!module) return 1;
        PrintInfo(*module);
        return 0;
    }
    return Convert(*FindRenderer(chosen), settings);
}
