// SPDX-License-Identifier: Apache-2.0
#include "plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "filter/document_check.h"
#include "filter/host_file.h"
#include "messages.h"
#include "system/pandoc_api.h"

namespace mass11 {

namespace {

// stat follows links, so a link to a folder counts as a folder. A path that is missing or cannot
// be examined does not.
bool IsDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The output's name for an input's name: its base name, the extension
// replaced by the format's.
std::string OutputName(const std::string &input, const std::string &extension) {
    // Standard input has no name to derive from, so with the extension ".html" its output is
    // "stdin.html".
    if (input == "-") return "stdin" + extension;
    size_t slash = input.find_last_of('/');
    std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    // Only the last extension goes: "a.tar.gz" gives "a.tar.html". A dot in first place is part of
    // the name, so ".notes" becomes ".notes.html" rather than a bare ".html".
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base + extension;
}

// A folder of documents holds notes, indexes and scans too: under -r a file
// found there that is not a document is skipped, so that it never takes a
// document's output. One that cannot be opened, or is larger than the cap
// (a device put in its place), is taken: its job says why.
std::string SkipNotDocument(const std::string &path, uint64_t maxInputBytes) {
    // An empty answer means the file is taken, and anything else is the note saying why it was
    // skipped. Only a definite kNotDocument skips; every other verdict leaves the file to its job.
    FdHostFile file;
    std::string error;
    if (!file.OpenDocument(path, maxInputBytes, &error)) return std::string();
    const DocumentVerdict verdict = CheckDocument(file.host());
    if (verdict.kind != DocumentKind::kNotDocument) return std::string();
    return InputName(path) + ": " + verdict.Describe() + "; skipped (--all-files converts it)";
}

// Never returns an empty string, so a path joined to the result stays in the right place: "a.doc"
// gives ".", "/a.doc" gives "/", and "x/y/a.doc" gives "x/y".
std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A folder given as "out/" is not given a second slash. An empty folder would yield a path at the
// root, so callers pass a folder that is not empty.
std::string JoinPath(const std::string &folder, const std::string &name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// The first mistake found is the one reported, and later checks lean on earlier ones having
// passed. Nothing is opened here; only the settings and, for packages, the terminal are looked at.
std::string UsageMistake(const RendererInfo &renderer, const Settings &settings) {
    bool standardInput = false;
    for (const std::string &input : settings.inputs) standardInput |= input == "-";
    // Must agree with what PlanRun works out for toStandardOutput, where "-" is turned into an
    // empty output.
    const bool toStandardOutput =
        !settings.beside && (settings.output.empty() || settings.output == "-");
    // Options that cannot be given together.
    if (!settings.output.empty() && settings.beside)
        return "-o and --beside cannot be given together: --beside writes each output next to "
               "its input";
    if (!settings.output.empty() && settings.label)
        return "-o and --label cannot be given together: labels are for standard output";
    if (settings.skipExisting && settings.noClobber)
        return "--skip-existing and --no-clobber cannot be given together: one skips an input "
               "whose output exists, the other fails it";
    if (settings.noClobber && settings.force)
        return "--no-clobber and --force cannot be given together: one never replaces a file, "
               "the other lets -o replace one";
    if (settings.inputs.empty() && settings.filesFrom.empty())
        return "no input: name files, or give --files-from FILE";
    if (settings.beside && standardInput)
        return "--beside: standard input has no folder to write beside; give -o PATH";
    if (standardInput && settings.filesFrom == "-")
        return "standard input cannot be both a document and the --files-from list";
    if (settings.nulSeparated && settings.filesFrom.empty())
        return "-0 is for the names of a --files-from list";
    if (!settings.matches.empty() && !settings.recursive && settings.filesFrom.empty())
        return "--match chooses among files found with -r or listed with --files-from";
    // The message names the first of the three options that is set. Skip and no-clobber together,
    // or no-clobber and force together, were refused above.
    if (toStandardOutput && (settings.skipExisting || settings.noClobber || settings.force))
        return std::string(settings.skipExisting ? "--skip-existing"
                           : settings.noClobber  ? "--no-clobber"
                                                 : "--force") +
               " is about output files: give -o PATH or --beside";
    // Asked for with -o -, one package goes to a file or a pipe; never to a
    // terminal, where it would be noise.
    const bool onePackageAsked = settings.output == "-" && settings.inputs.size() == 1 &&
                                 !settings.recursive && settings.filesFrom.empty();
    // Without an explicit -o -, a package is refused even when standard output is a pipe. With it,
    // the terminal test still applies.
    if (renderer.needsFile && toStandardOutput && (!onePackageAsked || isatty(1)))
        return renderer.name + " output is a binary package and is not written to standard " +
               "output unless -o - asks, for one input, and standard output is not a " +
               "terminal: give -o PATH, or --beside to write NAME" + renderer.extension +
               " next to the input";
    return std::string();
}

// Steps depend on their order: the names must be complete, list included, before they are counted
// to choose between a folder and a single file. The plan keeps the renderer's address, so the
// renderer must outlive it.
bool PlanRun(const RendererInfo &renderer, const Settings &settings, RunPlan *plan) {
    plan->renderer = &renderer;
    plan->output =
        settings.output == "-" ? std::string() : settings.output;  // -o -: standard output
    plan->beside = settings.beside;
    InputOptions &inputs = plan->inputs;
    inputs.names = settings.inputs;
    // Counted before the list is read, so it is the number of names given directly.
    inputs.listedFrom = settings.inputs.size();
    if (!settings.filesFrom.empty()) {
        std::string error;
        if (!ReadNameList(settings.filesFrom, settings.nulSeparated, settings.maxList,
                          &inputs.names, &error)) {
            Message("cannot read the list " + error);
            return false;
        }
    }
    // A folder counts only under -r. "-" is standard input even if a folder of that name exists.
    bool walksAFolder = false;
    if (settings.recursive)
        for (const std::string &name : inputs.names)
            if (name != "-" && IsDirectory(name)) walksAFolder = true;
    const std::string &output = plan->output;
    // One plain input with -o out.html writes that file, unless out.html is an existing folder.
    // Two inputs, a walked folder, a list of even one name, or a trailing slash all make it a
    // folder. The test for empty comes first because back() needs a character.
    plan->toFolder = !output.empty() &&
                     (inputs.names.size() > 1 || walksAFolder || !settings.filesFrom.empty() ||
                      output.back() == '/' || IsDirectory(output));
    plan->toStandardOutput = output.empty() && !settings.beside;
    plan->several = inputs.names.size() > 1 || walksAFolder;

    inputs.recursive = settings.recursive;
    inputs.followLinks = settings.followLinks;
    inputs.globs = settings.matches;
    inputs.mirrorUnderName = inputs.names.size() > 1;
    // The size cap and, below, the extension are captured as copies, so these functions do not
    // depend on the settings after PlanRun returns.
    if (!settings.allFiles)
        inputs.skipFound = [cap = settings.maxInput](const std::string &path) {
            return SkipNotDocument(path, cap);
        };
    // Each such file would be its own output.
    if (settings.beside) inputs.skipExtension = renderer.extension;
    if (plan->toFolder || settings.beside)
        inputs.outputName = [extension = renderer.extension](const std::string &name) {
            return OutputName(name, extension);
        };

    JobSettings &job = plan->job;
    job.renderer = &renderer;
    job.options.values = settings.formatOptions;
    std::string &pandocApi = job.options.values["pandoc-api"];
    // docx-pandoc and epub hand the tree to the installed pandoc.
    const bool treeForPandoc =
        renderer.name == "pandoc" || renderer.name == "docx-pandoc" || renderer.name == "epub";
    // A value the user gave is kept; the installed pandoc is asked only when there is none and the
    // format needs it.
    if (treeForPandoc && pandocApi.empty()) pandocApi = InstalledPandocApi();
    job.page.page = settings.page;
    job.page.linesPerPage = settings.pageLines;
    job.page.atPageBreaks = settings.pageBreaks;
    job.strict = settings.strict;
    job.maxInputBytes = settings.maxInput;
    job.replace.skipExisting = settings.skipExisting;
    job.replace.noClobber = settings.noClobber;
    job.replace.force = settings.force;
    job.replace.extension = renderer.extension;
    job.outputFolder = plan->toFolder ? plan->output : std::string();
    // Several inputs may be converted at once, and their results must come out in order, so only a
    // lone unlabelled result is streamed.
    job.streamToStandardOutput = plan->toStandardOutput && !plan->several && !settings.label;
    // hardware_concurrency may answer 0 when the number is unknown; RunJobs treats 0 like 1 and
    // works on the calling thread.
    plan->threads = settings.jobs != 0 ? settings.jobs : std::thread::hardware_concurrency();
    return true;
}

// False means only that the inputs have run out. A refused input still returns true, with the
// reason in the job. The claims are changed here without a lock, so calls must come one at a time.
bool JobSource::Next(Job *job) {
    InputItem item;
    if (!source_.Next(&item)) return false;
    *job = Job();
    job->input = item.path;
    job->note = item.note;
    job->refusal = item.refusal;
    // An input already skipped or refused claims no output, so it cannot block another input that
    // would write the same file.
    if (!job->note.empty() || !job->refusal.empty()) return true;
    job->folder = std::move(item.folder);
    job->name = item.name;
    job->followLink = item.followLink;
    job->expected = item.expected;
    const RunPlan &plan = plan_;
    const std::string &extension = plan.renderer->extension;
    // The folders of the mirrored path are kept and only the last part is renamed. With output
    // "out", "x/y/a.doc" splits into "x/y/" and "a.html" and goes to "out/x/y/a.html".
    if (item.walked && plan.toFolder) {
        const size_t slash = item.mirror.find_last_of('/');
        const std::string below =
            slash == std::string::npos ? "" : item.mirror.substr(0, slash + 1);
        job->outputPath = JoinPath(plan.output, below + OutputName(item.mirror, extension));
        job->makeFolders = true;
        if (plan.inputs.mirrorUnderName) {
            // The trees of two folders of the same name would meet.
            const std::string top = item.mirror.substr(0, item.mirror.find('/'));
            // The claim is on the tree's top folder, "out/x" for a mirrored path "x/y/a.doc",
            // together with the root it came from. Files of the same root therefore share it,
            // while a second root is refused.
            job->refusal = claims_.ClaimTree(JoinPath(plan.output, top), item.root, item.path,
                                             job->outputPath);
        }
    } else if (plan.toFolder || plan.beside) {
        const std::string folder = plan.beside ? FolderOf(item.path) : plan.output;
        job->outputPath = JoinPath(folder, OutputName(item.path, extension));
        // A walked file reaches this branch only with --beside, and the walk has already compared
        // the files of its folder.
        if (!item.walked) job->refusal = claims_.Claim(job->outputPath, item.path);
    } else if (!plan.output.empty()) {
        // The path is used exactly as given, with no extension added, and namedOutput marks it as
        // coming from -o. If no branch applies, outputPath stays as a new Job has it and the
        // result goes to standard output.
        job->outputPath = plan.output;
        job->namedOutput = true;
        job->refusal = claims_.Claim(job->outputPath, item.path);
    }
    return true;
}

}  // namespace mass11
