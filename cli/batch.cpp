/*
 * Carries a conversion run from its settings to an exit status. Convert settles where output goes,
 * loads the filter module, and gives RunJobs callbacks that make the next job, run it and take
 * back its result. The first callback picks each output path and notes refusals; the last counts
 * results, prints messages and text, and adds to the report. The callbacks share Convert's local
 * variables by reference, so RunJobs has to be finished with them before Convert returns. The
 * status is 2 for a package with nowhere to go, 1 for a failed setup, input or write, and 0
 * otherwise.
 */
#include "batch.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "inputs.h"
#include "job.h"
#include "messages.h"
#include "output_safety.h"
#include "pandoc_api.h"
#include "pool.h"
#include "progress.h"
#include "system/output.h"

namespace mass11 {

namespace {

bool IsDirectory(const std::string &path) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as one; a path that cannot be
    // examined counts as no folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The output's name for an input's name: its base name, the extension
// replaced by the format's.
std::string OutputName(const std::string &input, const std::string &extension) {
    if (input == "-") return "stdin" + extension;
    size_t slash = input.find_last_of('/');
    std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    // Only the last extension goes, and a leading dot is part of the name: with ".html",
    // "a/x.old.m11" gives "x.old.html" and ".notes" gives ".notes.html".
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base + extension;
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For "/x" the slash is at 0 and the substring would be empty, so the root is returned by
    // name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string JoinPath(const std::string &folder, const std::string &name) {
    // Avoids a doubled slash: "/" and "a" give "/a", "out" and "a" give "out/a".
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

const char *StatusName(JobStatus status) {
    switch (status) {
    case JobStatus::kConverted: return "converted";
    case JobStatus::kWarned: return "warned";
    case JobStatus::kFailed: return "failed";
    case JobStatus::kSkipped: return "skipped";
    }
    // Reached only by a value outside the enumerators above.
    return "failed";
}

std::string Megabytes(uint64_t bytes) {
    char text[32];
    // Decimal megabytes, not MiB: 1500000 bytes print as "1.5 MB".
    snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

// The record of the run: one JSON object per input, each written whole as
// the input is handed back, so that an interrupted run's record lists what
// was finished.
class Report {
  public:
    bool Open(const std::string &path) {
        path_ = path;
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd_ < 0) Message("cannot write the report " + path + ": " + strerror(errno));
        return fd_ >= 0;
    }
    ~Report() {
        if (fd_ >= 0) close(fd_);
    }
    // False once a write failed (said once).
    // toStandardOutput: where a converted input without an output file went.
    bool Add(const Job &job, const JobResult &result, bool toStandardOutput) {
        // With no report asked for, or one given up after a failed write, there is nothing to do
        // and that counts as success.
        if (fd_ < 0) return true;
        nlohmann::ordered_json line;
        line["input"] = job.input;
        if (!job.outputPath.empty())
            line["output"] = job.outputPath;
        else if (toStandardOutput && job.note.empty() && job.refusal.empty())
            line["output"] = "-";
        else
            line["output"] = nullptr;
        line["status"] = StatusName(result.status);
        line["message"] = result.message;
        line["input_bytes"] = result.inputBytes;
        line["output_bytes"] = result.outputBytes;
        line["lines"] = result.lines;
        line["pages"] = result.pages;
        // Rounds to three decimals by way of whole thousandths: 12.34567 becomes 12346, then
        // 12.346.
        line["milliseconds"] = static_cast<uint64_t>(result.milliseconds * 1000 + 0.5) / 1000.0;
        // File names need not be valid UTF-8, on which dump throws by default; the replace handler
        // substitutes the bad bytes instead. The indent of -1 keeps the object on one line.
        std::string text =
            line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        const char *data = text.data();
        size_t left = text.size();
        // write may take only part of the line, so the loop goes on from where it stopped, and an
        // interrupted call is simply repeated.
        while (left > 0) {
            ssize_t n = write(fd_, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Message("cannot write the report " + path_ + ": " + strerror(errno));
                close(fd_);
                // Turns later calls into no-ops and keeps the destructor from closing the
                // descriptor a second time.
                fd_ = -1;
                return false;
            }
            data += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

// Returns null once the reason has been printed, so a caller only has to stop.
std::unique_ptr<FilterModule> LoadModuleOrSay(const std::string &path) {
    std::string error;
    std::unique_ptr<FilterModule> module = FilterModule::Load(ResolveModulePath(path), &error);
    if (!module) Message(error + " (choose one with --module PATH or MASS11_MODULE)");
    return module;
}

int Convert(const RendererInfo &renderer, Settings settings) {
    // Comes first because every later test takes an empty output to mean standard output.
    if (settings.output == "-") settings.output.clear();  // -o - is standard output
    if (renderer.needsFile && settings.output.empty() && !settings.beside) {
        Message(renderer.name + " output is a binary package and is not written to standard " +
                "output: give -o PATH, or --beside to write NAME" + renderer.extension +
                " next to the input");
        return 2;
    }
    InputOptions inputs;
    inputs.names = settings.inputs;
    // Taken before the list is read, so it marks where the names from the command line end and the
    // listed ones begin.
    inputs.listedFrom = settings.inputs.size();
    if (!settings.filesFrom.empty()) {
        std::string error;
        if (!ReadNameList(settings.filesFrom, settings.nulSeparated, &inputs.names, &error)) {
            Message("cannot read the list " + error);
            return 1;
        }
    }
    bool walksAFolder = false;
    if (settings.recursive)
        for (const std::string &name : inputs.names)
            if (name != "-" && IsDirectory(name)) walksAFolder = true;
    // With one plain file, "-o out" names a file, unless out is already a folder or is written
    // "out/". Several inputs, a folder to walk or a list always make it a folder. The emptiness
    // test must stay first, since back() needs a character.
    const bool toFolder = !settings.output.empty() &&
                          (inputs.names.size() > 1 || walksAFolder || !settings.filesFrom.empty() ||
                           settings.output.back() == '/' || IsDirectory(settings.output));
    if (toFolder && !IsDirectory(settings.output) && !MakeFolder(settings.output)) {
        Message("cannot create the folder " + settings.output + ": " + strerror(errno));
        return 1;
    }
    // Jobs get only a raw pointer to the module, so this owner has to outlive RunJobs.
    std::unique_ptr<FilterModule> module = LoadModuleOrSay(settings.module);
    if (!module) return 1;
    SetStreamBufferKilobytes(settings.bufferKb);

    inputs.recursive = settings.recursive;
    inputs.globs = settings.matches;
    inputs.mirrorUnderName = inputs.names.size() > 1;
    struct stat st;
    // The folder must exist to have an identity, hence the place after MakeFolder. With it the
    // walk can leave out the folder that receives the results.
    if (toFolder && stat(settings.output.c_str(), &st) == 0) {
        inputs.skipOutputFolder = true;
        IdentityOf(st, &inputs.outputFolder);
    }
    // Each such file would be its own output.
    if (settings.beside) inputs.skipExtension = renderer.extension;
    const std::string extension = renderer.extension;
    if (toFolder || settings.beside)
        inputs.outputName = [extension](const std::string &name) {
            return OutputName(name, extension);
        };
    // Built once the input options are complete; the replace check and the report check below both
    // look files up in it.
    InputIndex index(inputs);

    JobSettings jobSettings;
    jobSettings.module = module.get();
    jobSettings.renderer = &renderer;
    jobSettings.options.layout = settings.layout;
    jobSettings.options.monospaceBody = settings.font == "mono";
    jobSettings.options.pandocApi = settings.pandocApi;
    jobSettings.options.keepCommands = settings.keepCommands;
    jobSettings.options.maxMemory = settings.maxMemory;
    // The installed version is looked up only for pandoc output with no version given.
    if (renderer.name == "pandoc" && settings.pandocApi.empty())
        jobSettings.options.pandocApi = InstalledPandocApi();
    jobSettings.options.paper = settings.paper;
    jobSettings.page.page = settings.page;
    jobSettings.page.linesPerPage = settings.pageLines;
    jobSettings.width = settings.width;
    jobSettings.strict = settings.strict;
    jobSettings.replace.skipExisting = settings.skipExisting;
    jobSettings.replace.noClobber = settings.noClobber;
    jobSettings.replace.force = settings.force;
    jobSettings.replace.extension = renderer.extension;
    const bool toStandardOutput = settings.output.empty() && !settings.beside;
    // Only derived output paths get this lookup, which tells whether an existing file is itself
    // one of the inputs.
    if (toFolder || settings.beside)
        jobSettings.replace.inputNamed = [&index](const FileIdentity &id) {
            return index.Find(id);
        };
    // Direct streaming is limited to one document: several jobs could mix their text, and a label
    // is written only in done, after the job has run.
    jobSettings.streamToStandardOutput =
        toStandardOutput && inputs.names.size() == 1 && !walksAFolder && !settings.label;

    Report report;
    if (!settings.report.empty()) {
        // Has to precede Open, which truncates the file.
        const std::string refusal = CheckReport(settings.report, index, settings.force);
        if (!refusal.empty()) {
            Message(refusal);
            return 1;
        }
        if (!report.Open(settings.report)) return 1;
    }

    const bool several = inputs.names.size() > 1 || walksAFolder;
    size_t total = 0;
    const bool barShown = several && !settings.quiet && isatty(2);
    if (barShown) {
        // Counted beforehand for the bar alone: the folders are walked twice.
        InputSource counting(inputs);
        InputItem item;
        while (counting.Next(&item)) ++total;
    }
    ProgressBar bar(total, barShown);

    // Lives for the whole run, so that a later input can be checked against the paths earlier ones
    // took.
    OutputClaims claims;
    InputSource source(inputs);
    // Returns false when the inputs run out. A noted or refused input still returns true, without
    // an output path, so that it reaches done and is counted and reported.
    auto next = [&](Job *job) {
        InputItem item;
        if (!source.Next(&item)) return false;
        *job = Job();
        job->input = item.path;
        job->note = item.note;
        job->refusal = item.refusal;
        if (!job->note.empty() || !job->refusal.empty()) return true;
        if (item.walked && toFolder) {
            // Keeps the folders below the output: mirror "docs/a/x.m11" with output "out" and
            // ".html" gives below "docs/a/" and the path "out/docs/a/x.html".
            const size_t slash = item.mirror.find_last_of('/');
            const std::string below =
                slash == std::string::npos ? "" : item.mirror.substr(0, slash + 1);
            job->outputPath = JoinPath(settings.output, below + OutputName(item.mirror, extension));
            job->makeFolders = true;
            if (inputs.mirrorUnderName) {
                // The trees of two folders of the same name would meet.
                const std::string top = item.mirror.substr(0, item.mirror.find('/'));
                job->refusal = claims.ClaimTree(JoinPath(settings.output, top), item.root,
                                                item.path, job->outputPath);
            }
        } else if (toFolder || settings.beside) {
            const std::string folder = settings.beside ? FolderOf(item.path) : settings.output;
            job->outputPath = JoinPath(folder, OutputName(item.path, extension));
            if (!item.walked) job->refusal = claims.Claim(job->outputPath, item.path);
        } else if (!settings.output.empty()) {
            // Without toFolder there is at most one input, so the path is used exactly as given.
            job->outputPath = settings.output;
            job->namedOutput = true;
        }
        return true;
    };

    int status = 0;
    size_t converted = 0, failed = 0, skipped = 0, warned = 0, handed = 0;
    uint64_t bytesRead = 0;
    bool firstLabel = true;
    auto start = std::chrono::steady_clock::now();
    DescriptorOutput standardOutput(1, "standard output");
    // Updates plain counters and writes to shared outputs without a lock, so calls to it must not
    // overlap.
    auto done = [&](const Job &job, JobResult &result) {
        ++handed;
        bytesRead += result.inputBytes;
        switch (result.status) {
        case JobStatus::kConverted: ++converted; break;
        case JobStatus::kWarned: ++warned; break;
        case JobStatus::kFailed: ++failed; break;
        case JobStatus::kSkipped: ++skipped; break;
        }
        // An output left by --skip-existing is counted, not said.
        if (!result.message.empty() &&
            !(result.status == JobStatus::kSkipped && job.note.empty())) {
            bar.Clear();
            Message(result.status == JobStatus::kWarned ? "warning: " + result.message
                                                        : result.message);
        }
        if (result.status == JobStatus::kFailed) status = 1;
        if (toStandardOutput &&
            (result.status == JobStatus::kConverted || result.status == JobStatus::kWarned)) {
            if (settings.label) {
                // The blank line goes between documents, not before the first label.
                standardOutput.Write((firstLabel ? "" : "\n") + std::string("==> ") +
                                     InputName(job.input) + " <==\n");
                firstLabel = false;
            }
            standardOutput.Write(result.text);
            // Testing status keeps a broken output from being announced again for each later
            // input.
            if (!standardOutput.Flush() && status == 0) {
                bar.Clear();
                Message(standardOutput.error());
                status = 1;
            }
        }
        result.text.clear();
        // A failed report write changes the exit status but does not stop the conversions.
        if (!report.Add(job, result, toStandardOutput)) status = 1;
    };
    unsigned threads = settings.jobs != 0 ? settings.jobs : std::thread::hardware_concurrency();
    RunJobs(
        next, threads, [&](const Job &job) { return RunJob(job, jobSettings); }, done,
        [&](size_t finished, const std::string &current) { bar.Show(finished, current); });
    bar.Clear();
    if (handed > 1 && !settings.quiet) {
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char line[256];
        // Warned inputs were converted too and appear in both figures: 5 clean and 2 warned print
        // "7 converted" and "2 warned about".
        snprintf(line, sizeof line,
                 "%zu converted, %zu failed, %zu skipped, %zu warned about; %s read in %.2f s",
                 converted + warned, failed, skipped, warned, Megabytes(bytesRead).c_str(),
                 seconds);
        Message(line);
    }
    return status;
}

}  // namespace mass11
