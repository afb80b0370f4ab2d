// SPDX-License-Identifier: Apache-2.0
// What the service and its worker processes say to each other over a socket
// pair: one conversion asked, one result answered, each as a frame (a 64-bit
// length, then the fields). Every read and write has a deadline, so that a
// worker that hangs or dies never holds the thread that talks to it.
#ifndef MASS11_SERVICE_WIRE_H
#define MASS11_SERVICE_WIRE_H

#include <stdint.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "filter/defaults.h"

namespace mass11::service {

using Clock = std::chrono::steady_clock;

// One document to convert, as the HTTP side has checked it.
struct ConversionJob {
    std::string format;  // a renderer's name; empty: only the structural check
    // The renderer's options by name, each already checked against its declaration.
    std::vector<std::pair<std::string, std::string>> options;
    uint32_t page = 0;                          // 1-based; 0: the whole document
    uint32_t pageLines = kDefaultLinesPerPage;  // a page ends after this many line breaks
    bool keepOutput = true;  // false: only the metadata is wanted (/meta, /detect)
    std::string title;       // html: the page title (the name the client gave), or empty
    std::string fault;       // test hook only (see worker.cpp): crash, hang, memory
    std::string body;        // the document
};

enum class Outcome : uint32_t {
    kConverted = 0,
    kNotDocument = 1,  // the body is not a Mass 11 document (415)
    kBadOption = 2,    // the renderer refused an option's value (400)
    kFailed = 3,       // this document cannot be given in the format (422)
    kOutOfMemory = 4,  // the worker reached its memory limit and was replaced (500)
    kCrashed = 5,      // the worker died and was replaced (500)
    kTimedOut = 6,     // the conversion passed its deadline; the worker was replaced (504)
    kNoPage = 7,       // the page asked for is not in the document (404)
    // The service's own resources failed (memory, a temporary file, pandoc),
    // not the document (500).
    kServerFailed = 8,
    kExpired = 9,  // the request passed its deadline (--request-timeout) before its answer (503)
    // No worker could be started for it (descriptors or processes short): 503.
    kNoWorker = 10,
};

struct ConversionResult {
    Outcome outcome = Outcome::kFailed;
    std::string output;   // the renderer's bytes (when kept)
    std::string message;  // why it is not converted, for a short error body
    // The structural check's verdict when the body is not a whole document
    // (not one: 415; damaged: converted as far as it goes); empty: a document.
    std::string verdict;
    std::string doubt;   // why the result does not look like a document's; empty: it does
    uint64_t lines = 0;  // lines of text
    uint64_t pages = 0;  // page breaks plus one, or the page asked for
    double milliseconds = 0;
};

// The filter's identification, as a worker reads it when it starts.
struct FilterIdentity {
    std::string name;  // "Mass 11"
    int32_t kind = 0;
    uint32_t version = 0;
};

std::string EncodeJob(const ConversionJob &job);
bool DecodeJob(const std::string &frame, ConversionJob *job);
std::string EncodeResult(const ConversionResult &result);
bool DecodeResult(const std::string &frame, ConversionResult *result);
std::string EncodeIdentity(const FilterIdentity &identity);
bool DecodeIdentity(const std::string &frame, FilterIdentity *identity);

enum class IoStatus { kDone, kClosed, kTimedOut, kFailed };

// A whole frame, waiting at most until deadline (Clock::time_point::max(): no
// deadline). A frame longer than maxSize fails.
IoStatus WriteFrame(int fd, const std::string &frame, Clock::time_point deadline);
IoStatus ReadFrame(int fd, std::string *frame, uint64_t maxSize, Clock::time_point deadline);

}  // namespace mass11::service

#endif
