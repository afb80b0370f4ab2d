// SPDX-License-Identifier: Apache-2.0
// `pdf --pdfa`: the file that cairo wrote, finished as PDF/A-2u with qpdf's
// library. cairo cannot write XMP metadata, an output intent, a document ID,
// the language or the viewer's preferences: cairo's file is copied as it is
// and an incremental update appended holds them and the objects they change,
// read and written one at a time, so that memory does not grow with the file.
#ifndef MASS11_HOST_PDF_ARCHIVE_H
#define MASS11_HOST_PDF_ARCHIVE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "system/output.h"

namespace mass11 {

// The sRGB profile (ICC v2, of icc-profiles-free) that the output intent embeds.
extern const char kSrgbProfilePath[];

struct ArchiveFacts {
    std::string title;     // UTF-8
    std::string creator;   // the Creator of the Info and the XMP's CreatorTool
    std::string language;  // a language tag: /Lang and dc:language
    int64_t date = 0;      // the creation date, in seconds since 1970 (UTC)
};

// Where cairo writes while it draws: an unnamed file that the system removes
// when it is closed, so that memory stays flat and nothing is left behind. It
// takes no more than the output it stands for may (the caller's limit).
class TemporaryOutput : public Output {
  public:
    ~TemporaryOutput() override;
    // Null, with the reason in *error, when no such file can be made.
    static std::unique_ptr<TemporaryOutput> Create(std::string *error);
    // The whole file, from its start: call after Flush.
    FILE *file() const { return file_; }

  protected:
    bool Sink(const char *data, size_t size) override;

  private:
    TemporaryOutput() = default;
    FILE *file_ = nullptr;
};

// Writes to out the PDF/A-2u form of the complete PDF in pdf (read from its
// start): cairo's bytes, then an update with the XMP metadata and the Info
// dictionary, both from facts and cairo's Producer; the output intent with
// the profile at profilePath; /Lang, /MarkInfo, DisplayDocTitle; each CID
// font's CIDToGIDMap; and a /ID derived from the content, so that the same
// pages give the same bytes. A file that cannot be made conformant (the
// profile missing or not an RGB display profile, cairo's file damaged or not
// one cross-reference table, or holding encryption, actions or scripts) is
// not written: out fails with the reason and false is returned.
bool FinishArchive(FILE *pdf, const ArchiveFacts &facts, const std::string &profilePath,
                   Output &out);

// The title as XML 1.0 can hold it and as both the Info and the XMP show it:
// control characters (a file name may have them), U+FFFE and U+FFFF become
// U+FFFD. The text must be valid UTF-8.
std::string ArchiveText(const std::string &utf8);

}  // namespace mass11

#endif
