// SPDX-License-Identifier: Apache-2.0
#include "run.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "fault_guard.h"
#include "filter/host_file.h"
#include "filter/session.h"
#include "signal_watch.h"
#include "system/output.h"

namespace mass11::python {

namespace {

// The output of a format that must be written to a real file (odt): a
// temporary file in a folder of its own, read back and removed.
class FileResult {
  public:
    // A failed mkdtemp leaves folder_ empty and is reported only by Create, which reads errno for
    // the reason: call Create before anything else can change errno.
    FileResult() {
        const char *tmp = getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/mass11filter.XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs a writable copy that ends in
        // NUL.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) folder_ = name.data();
    }
    // The file goes first because rmdir removes only an empty folder. If the file was never made,
    // unlink merely fails.
    ~FileResult() {
        if (!path_.empty()) unlink(path_.c_str());
        if (!folder_.empty()) rmdir(folder_.c_str());
    }
    // The FileOutput returned must be gone before this object removes the folder; Convert ensures
    // it by declaring the FileResult first.
    std::unique_ptr<FileOutput> Create(std::string *error) {
        if (folder_.empty()) {
            *error = std::string("cannot make a temporary folder: ") + strerror(errno);
            return nullptr;
        }
        path_ = folder_ + "/document";
        return FileOutput::Create(path_, error);
    }
    // Appends to output, so after a failed read the part already read is still in it.
    bool ReadInto(std::string *output, std::string *error) {
        FILE *file = fopen(path_.c_str(), "rb");
        if (file == nullptr) {
            *error = path_ + ": " + strerror(errno);
            return false;
        }
        char chunk[1 << 16];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) output->append(chunk, n);
        // fread gives 0 both at the end and on an error; only ferror tells them apart, and it must
        // be asked before fclose.
        const bool ok = ferror(file) == 0;
        fclose(file);
        if (!ok) *error = path_ + ": cannot read it back";
        return ok;
    }

  private:
    std::string folder_, path_;
};

// The source as the filter reads it: once a stream is closed, or a signal's
// handler raised, every read finds the end, so that the filter finishes soon
// even inside a region it reads through without a stop. After a signal the
// output fails too, so that a writer that builds its file at the end (odt,
// pandoc's) builds nothing.
struct StoppableFile {
    // May be null: ConvertInto has no stop flag and relies on watch alone.
    const std::atomic<bool> *stopped;
    SignalWatch *watch = nullptr;
    // Must be set whenever watch is, since a raised signal uses it unchecked.
    Output *out = nullptr;
    ForwardingHostFile forward;

    // The callback holds this object's address, so the object must stay where it was built. watch
    // and out are looked at on each read, which lets them be set after construction.
    StoppableFile(HostFile *file, const std::atomic<bool> *stop)
        : stopped(stop),
          forward(file, [this](HostFile *inner, void *buffer, uint32_t wanted, uint32_t *got) {
              const bool signalled = watch != nullptr && watch->Raised();
              if (signalled && !out->failed()) out->Fail("interrupted");
              // Zero bytes with a success code reads as the end of the file, not as an error. The
              // flag guards no other data, so a relaxed load is enough.
              if (signalled || (stopped != nullptr && stopped->load(std::memory_order_relaxed))) {
                  *got = 0;
                  return 0;
              }
              return inner->fileRead(inner, buffer, wanted, got);
          }) {}
    HostFile *host() { return forward.host(); }
};

}  // namespace

// The renderer is made inside the guarded run, so a fault abandons it with
// the rest of the run's stack.
Outcome ConvertInto(const FilterModule &module, Source &source, const Request &request, Output &out,
                    SignalWatch *signals) {
    // Kept outside the guarded run, so it outlives a fault that abandons the run's stack.
    Outcome outcome;
    const RendererInfo &format = *request.renderer;
    // Set before the renderer exists, so that whatever the renderer writes while being made is
    // counted too.
    out.Limit(OutputLimit(format, source.size()),
              "the " + format.name + " output would be more than " +
                  std::to_string(format.outputMultiple) + " times the input: not written");
    const bool completed = RunGuarded([&] {
        std::unique_ptr<Renderer> renderer = format.make(out, request.options);
        // Making the renderer may already have failed the output; the filter is then not started.
        if (out.failed()) {
            outcome.kind = Outcome::kFailed;
            outcome.message = out.error();
            return;
        }
        StoppableFile file(source.host(), nullptr);
        file.watch = signals;
        file.out = &out;
        // Without signals to watch, the source is read directly and the forwarding layer is left
        // out.
        HostFile *const read = signals != nullptr ? file.host() : source.host();
        DocumentRun run = RunDocument(module, read, *renderer, request.page);
        outcome.pages = run.pages;
        if (!run.ok) {
            // A test for how the message begins. The wording is the only thing that tells a
            // missing page from other failures, so changing it where it is made would turn
            // kNoSuchPage into kFailed.
            const bool noPage = run.error.rfind("there is no page", 0) == 0;
            outcome.kind = noPage ? Outcome::kNoSuchPage : Outcome::kFailed;
            outcome.message = run.error;
            return;
        }
        outcome.counts = run.counts;
        outcome.structure = run.structure;
        outcome.doubt = run.doubt;
    });
    if (!completed) {
        outcome.kind = Outcome::kModuleFault;
        outcome.message = "the filter module failed (its stack-overrun exception)";
        return outcome;
    }
    SourceFailure failure;
    // Comes before the run's own result: a failed read can look like an early end or a filter
    // error, and the caller should learn of the read.
    if (!source.ReadsSucceeded(&failure)) {
        outcome.kind = Outcome::kReadFailed;
        outcome.message = failure.message;
        return outcome;
    }
    if (outcome.kind != Outcome::kDone) return outcome;
    // Buffered output may fail only when it is written out, so a run counts as done only after
    // this.
    if (!out.Flush()) {
        outcome.kind = Outcome::kFailed;
        outcome.message = out.error();
    }
    return outcome;
}

namespace {

// Bytes kept for the reader of a stream; a paragraph larger than this still
// passes, alone.
constexpr size_t kQueueBytes = 1 << 20;
// Page breaks, and page ends without text, count as 0 bytes, so the byte limit alone would let any
// number of them pile up.
constexpr size_t kQueueItems = 512;

}  // namespace

// For formats that need a real file: the output is written to a temporary file, committed, and
// only then read back into output, so the read finds the complete file.
Outcome Convert(const FilterModule &module, Source &source, const Request &request,
                std::string *output, SignalWatch *signals) {
    FileResult result;
    Outcome outcome;
    std::unique_ptr<FileOutput> out = result.Create(&outcome.message);
    if (!out) {
        outcome.kind = Outcome::kFailed;
        return outcome;
    }
    outcome = ConvertInto(module, source, request, *out, signals);
    if (outcome.kind == Outcome::kDone && !out->Commit()) {
        outcome.kind = Outcome::kFailed;
        outcome.message = out->error();
    }
    if (outcome.kind != Outcome::kDone) {
        // Covers a failed run and a failed commit alike; nothing is read back in either case.
        out->Abandon();
        return outcome;
    }
    if (!result.ReadInto(output, &outcome.message)) outcome.kind = Outcome::kFailed;
    return outcome;
}

// --- streams ---

// The model's writer for a stream: each paragraph and page break into the
// queue, and with page text, through the text writer too.
class DocumentStream::Writer : public DocumentWriter {
  public:
    Writer(DocumentStream &stream, std::unique_ptr<DocumentWriter> text)
        : stream_(stream), text_(std::move(text)) {}

    // The info is published under the lock and before any paragraph is queued, which releases a
    // caller waiting in Info.
    void Begin(const DocumentStart &start) override {
        {
            std::lock_guard<std::mutex> lock(stream_.mutex_);
            stream_.info_ = start.info;
            stream_.opened_ = true;
        }
        stream_.changed_.notify_all();
        if (text_) text_->Begin(start);
    }
    // Push may block here while the queue is full, and that is what holds the filter back for a
    // slow reader. The item carries its own StoredParagraph because Next may hand it out after
    // this call has returned.
    void OnParagraph(const Paragraph &paragraph) override {
        StreamItem item;
        item.inRegion = inRegion_;
        item.role = role_;
        item.paragraph = std::make_shared<const StoredParagraph>(paragraph);
        stream_.Push(std::move(item));
        if (text_) text_->OnParagraph(paragraph);
    }
    void OnLineEnd() override {
        if (text_) text_->OnLineEnd();
    }
    void OnPageBreak() override {
        StreamItem item;
        item.kind = StreamItem::kPageBreak;
        stream_.Push(std::move(item));
        if (text_) text_->OnPageBreak();
    }
    // One flag and one role are kept, not a stack: a start inside a region would replace the role,
    // and the first end would close both.
    void OnRegionStart(RegionRole role) override {
        inRegion_ = true;
        role_ = role;
        if (text_) text_->OnRegionStart(role);
    }
    void OnRegionEnd() override {
        // role_ keeps its last value, so an item's role means something only when inRegion is
        // true.
        inRegion_ = false;
        if (text_) text_->OnRegionEnd();
    }
    void End() override {
        if (text_) text_->End();
    }

  private:
    DocumentStream &stream_;
    std::unique_ptr<DocumentWriter> text_;
    bool inRegion_ = false;
    RegionRole role_ = RegionRole::kNote;
};

// A page length of 0 becomes 1. The worker starts during construction, and members are initialized
// in the order the class declares them, so thread_ must be declared after everything Work uses.
DocumentStream::DocumentStream(const FilterModule &module, std::unique_ptr<Source> source,
                               uint32_t pageLines, bool pageText, const RenderOptions &textOptions)
    : module_(module),
      source_(std::move(source)),
      pageLines_(pageLines != 0 ? pageLines : 1),
      pageText_(pageText),
      textOptions_(textOptions),
      owner_(static_cast<long>(getpid())),
      thread_([this] { Work(); }) {}

// A forked child gets a copy of this object but not the worker thread, so nothing would fill the
// queue there; a changed process id shows it.
bool DocumentStream::Inherited() const { return static_cast<long>(getpid()) != owner_; }

// Called with the GIL held. It is released for the join, since the worker may need it to finish a
// read from a Python object, and is held again when the source is dropped.
DocumentStream::~DocumentStream() {
    {
        py::gil_scoped_release released;
        Close();
    }
    source_.reset();
}

// Can be called again or from several threads; items still queued are lost. stopped_ makes the
// worker's reads find the end, and cancelled_ wakes a Push or Next that waits.
void DocumentStream::Close() {
    stopped_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        queue_.clear();
        queuedBytes_ = 0;
    }
    changed_.notify_all();
    // mutex_ is free by now, as the worker needs it in Push and Finish before it can end. joining_
    // keeps two callers from joining the same thread.
    std::lock_guard<std::mutex> joining(joining_);
    if (thread_.joinable()) thread_.join();
}

void DocumentStream::Push(StreamItem item) {
    const size_t bytes = item.paragraph ? item.paragraph->get().text.size() : item.text.size();
    std::unique_lock<std::mutex> lock(mutex_);
    // With 1,000,000 bytes queued, an item of 60,000 would make 1,060,000, above the 1,048,576
    // allowed, so it waits until Next takes something out.
    changed_.wait(lock, [&] {
        return cancelled_ || queue_.empty() ||
               (queue_.size() < kQueueItems && queuedBytes_ + bytes <= kQueueBytes);
    });
    // The item is dropped; the worker runs on until its next read or its own look at cancelled_
    // ends it.
    if (cancelled_) return;
    queuedBytes_ += bytes;
    queue_.push_back(std::move(item));
    lock.unlock();
    changed_.notify_all();
}

// Waits for at least one item, then gives up to max without waiting for more. An empty result
// means the stream ended, was closed, or a signal's handler raised, which the caller tells from
// signals.
std::vector<StreamItem> DocumentStream::Next(size_t max, SignalWatch *signals) {
    std::vector<StreamItem> items;
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] { return !queue_.empty() || finished_ || cancelled_; };
    // A reading that waits (a file object's slow read) is looked in on for
    // signals every few milliseconds; their handlers take the GIL, not the lock.
    while (signals != nullptr && !changed_.wait_for(lock, std::chrono::milliseconds(20), ready)) {
        // Released while handlers run, so that the worker can go on queueing meanwhile.
        lock.unlock();
        const bool raised = signals->Raised();
        lock.lock();
        if (raised) return items;
    }
    // The only wait when signals is null; after the loop above the condition already holds and
    // this returns at once.
    changed_.wait(lock, ready);
    while (!queue_.empty() && items.size() < max) {
        StreamItem &front = queue_.front();
        // Must measure an item exactly as Push does, or the count drifts and the byte limit goes
        // wrong.
        queuedBytes_ -= front.paragraph ? front.paragraph->get().text.size() : front.text.size();
        items.push_back(std::move(front));
        queue_.pop_front();
    }
    lock.unlock();
    // Push, Next and Info share this condition, so waking a single thread could pick one that
    // still cannot go on.
    changed_.notify_all();
    return items;
}

FilterInfo DocumentStream::Info() {
    std::unique_lock<std::mutex> lock(mutex_);
    // finished_ covers a run that ended before Begin; info_ is then as it was initialized.
    changed_.wait(lock, [&] { return opened_ || finished_; });
    return info_;
}

// Holds the run's result only once Finish has stored it, so ask after Next has given its last
// items.
Outcome DocumentStream::outcome() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcome_;
}

// The outcome is stored under the same lock as finished_, so a reader that sees the end also finds
// the result.
void DocumentStream::Finish(const Outcome &outcome) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outcome_ = outcome;
        finished_ = true;
    }
    changed_.notify_all();
}

// The worker thread's whole run. A return inside the guarded lambda leaves only the lambda, so
// Finish still follows and releases waiting readers.
void DocumentStream::Work() {
    Outcome outcome;
    StringOutput pageOut;
    uint32_t page = 1;
    // Queued behind the page's paragraphs, so a reader meets kPageEnd after all of them; with page
    // text it carries what the text writer wrote since the last one.
    auto endPage = [&] {
        StreamItem item;
        item.kind = StreamItem::kPageEnd;
        item.page = page++;
        if (pageText_) item.text = pageOut.Take();
        Push(std::move(item));
    };
    const uint64_t size = source_->size();
    // Before the filter reads it: the check puts the file's position back.
    outcome.structure = CheckDocument(source_->host());
    const bool completed = RunGuarded([&] {
        std::unique_ptr<DocumentWriter> text;
        if (pageText_) text = MakeTextWriter(pageOut, textOptions_);
        DocumentModel model(
            std::make_unique<Writer>(*this, std::move(text)), textOptions_.title,
            textOptions_.Flag("keep-commands") ? CommandText::kKept : CommandText::kLeftOut);
        StoppableFile file(source_->host(), &stopped_);
        FilterSession session(module_, file.host(), model);
        if (!session.ok()) {
            outcome.kind = Outcome::kFailed;
            outcome.message = "out of memory";
            return;
        }
        // Pages end where a page run ends them: at the stop after their
        // lines, when a record remains after it; otherwise the read that
        // ends the document belongs to the last page.
        PageStops stops;
        stops.StopEvery(pageLines_);
        session.StopWith(&stops);
        for (;;) {
            // The end of the document skips endPage here because the last page is closed after the
            // loop.
            if (session.Read() == -1) break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (cancelled_) return;
            }
            // With 50 lines to a page and a document of exactly 50, the stop comes after the last
            // line and no record remains: one more read finishes the document inside page 1, and
            // no empty page 2 follows.
            if (!RecordRemains(size, session.Tell().savedPosition)) {
                session.Read();
                break;
            }
            endPage();
        }
        // Before the last endPage, so that anything the model still writes at its end falls in the
        // last page.
        model.OnRunEnd();
        endPage();
        // page is already the next number: after three page ends it is 4, so 3 is reported.
        outcome.pages = page - 1;
        outcome.counts = *model.Counts();
    });
    if (!completed) {
        outcome.kind = Outcome::kModuleFault;
        outcome.message = "the filter module failed (its stack-overrun exception)";
    } else if (outcome.kind == Outcome::kDone) {
        // A failed read replaces only a run that seemed done; a fault or a failed session keeps
        // its own message.
        SourceFailure failure;
        if (!source_->ReadsSucceeded(&failure)) {
            outcome.kind = Outcome::kReadFailed;
            outcome.message = failure.message;
        } else {
            outcome.doubt = WarningAbout(outcome.structure, &outcome.counts, size);
        }
    }
    Finish(outcome);
}

}  // namespace mass11::python
