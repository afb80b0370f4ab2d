// SPDX-License-Identifier: Apache-2.0
#include "identify.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filter/document_check.h"
#include "filter/host_file.h"
#include "inputs.h"
#include "messages.h"
#include "system/input_file.h"

namespace mass11 {

namespace {

// Reads at most what the check weighs from a stream that cannot seek
// (standard input, a pipe): memory stays bounded whatever comes.
bool ReadPrefix(int fd, std::vector<uint8_t> *bytes, std::string *error) {
    bytes->resize(kCheckedBytes);
    size_t held = 0;
    while (held < bytes->size()) {
        const ssize_t n = read(fd, bytes->data() + held, bytes->size() - held);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = strerror(errno);
            return false;
        }
        if (n == 0) break;
        held += static_cast<size_t>(n);
    }
    bytes->resize(held);
    return true;
}

DocumentVerdict CheckPrefixOf(int fd, std::string *error) {
    std::vector<uint8_t> prefix;
    if (!ReadPrefix(fd, &prefix, error)) return DocumentVerdict();
    MemoryHostFile file(prefix);
    return CheckDocument(file.host());
}

// The verdict on one named file; kUnreadable with error set when it could not
// be read.
DocumentVerdict CheckNamed(const std::string &path, std::string *error) {
    if (path == "-") return CheckPrefixOf(0, error);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = strerror(errno);
        return DocumentVerdict();
    }
    if (S_ISDIR(st.st_mode)) {
        *error = "is a folder, not a document";
        return DocumentVerdict();
    }
    if (!S_ISREG(st.st_mode)) {  // a pipe or a device: read as a stream
        // Opened as a conversion opens it: a fifo without a writer does not
        // hold the run.
        const int fd = OpenInputFile(path);
        if (fd < 0) {
            *error = OpenFailure(errno);
            return DocumentVerdict();
        }
        DocumentVerdict verdict = CheckPrefixOf(fd, error);
        close(fd);
        return verdict;
    }
    FdHostFile file;
    if (!file.Open(path, error)) return DocumentVerdict();
    DocumentVerdict verdict = CheckDocument(file.host());
    if (verdict.kind == DocumentKind::kUnreadable)
        *error = file.lastError != 0 ? strerror(file.lastError) : verdict.reason;
    return verdict;
}

}  // namespace

int Identify(const std::vector<std::string> &files, bool quiet) {
    int status = kIdentifiedDocuments;
    for (const std::string &path : files) {
        std::string error;
        const DocumentVerdict verdict = CheckNamed(path, &error);
        if (verdict.kind == DocumentKind::kUnreadable) {
            // FdHostFile names the path in its message; the others do not.
            Message(error.rfind(path + ": ", 0) == 0 ? error : InputName(path) + ": " + error);
            status = kIdentifyUnreadable;
            continue;
        }
        if (!quiet)
            printf("%s: %s: %s\n", TerminalSafe(InputName(path)).c_str(), verdict.MediaType(),
                   verdict.Describe().c_str());
        if (!verdict.IsDocument() && status == kIdentifiedDocuments) status = kIdentifiedOthers;
    }
    fflush(stdout);
    return status;
}

}  // namespace mass11
