// SPDX-License-Identifier: Apache-2.0
#include "writers/pdf/archive.h"

#include <time.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <vector>

namespace mass11 {

#ifndef MASS11_SRGB_PROFILE
#define MASS11_SRGB_PROFILE "/usr/share/color/icc/sRGB.icc"
#endif
const char kSrgbProfilePath[] = MASS11_SRGB_PROFILE;

TemporaryOutput::~TemporaryOutput() {
    Flush();
    if (file_ != nullptr) fclose(file_);
}

std::unique_ptr<TemporaryOutput> TemporaryOutput::Create(std::string *error) {
    std::unique_ptr<TemporaryOutput> output(new TemporaryOutput());
    output->file_ = tmpfile();
    if (output->file_ != nullptr) return output;
    *error = "cannot make a temporary file for the PDF/A pages";
    return nullptr;
}

bool TemporaryOutput::Sink(const char *data, size_t size) {
    return fwrite(data, 1, size, file_) == size;
}

namespace {

// qpdf's writer into our Output.
class ToOutput : public Pipeline {
  public:
    explicit ToOutput(Output &out) : Pipeline("mass11 output", nullptr), out_(out) {}
    void write(unsigned char const *data, size_t length) override {
        out_.Write(reinterpret_cast<const char *>(data), length);
    }
    void finish() override { out_.Flush(); }

  private:
    Output &out_;
};

// Leaves out the marked content that holds nothing and names no structure
// (no MCID): cairo writes one, with the ActualText of a space, where a line
// is wrapped at a space. It adds nothing that a line's end does not say,
// and poppler (which many readers build on) stops reading a paragraph's
// text at the first one.
class EmptySpans : public QPDFObjectHandle::TokenFilter {
  public:
    void handleToken(QPDFTokenizer::Token const &token) override {
        const QPDFTokenizer::token_type_e type = token.getType();
        if (type != QPDFTokenizer::tt_word) {
            operands_.push_back(token);
            return;
        }
        if (!marked_.empty()) {
            if (token.getValue() == "EMC" && OnlySpace()) {
                marked_.clear();
                operands_.clear();
                return;
            }
            Pass(marked_);
        }
        if (token.getValue() == "BDC" && !Names("/MCID")) {
            marked_ = std::move(operands_);
            marked_.push_back(token);
            operands_.clear();
            return;
        }
        operands_.push_back(token);
        Pass(operands_);
    }
    void handleEOF() override {
        Pass(marked_);
        Pass(operands_);
    }

  private:
    void Pass(std::vector<QPDFTokenizer::Token> &tokens) {
        for (const QPDFTokenizer::Token &token : tokens) writeToken(token);
        tokens.clear();
    }
    bool OnlySpace() const {
        for (const QPDFTokenizer::Token &token : operands_)
            if (token.getType() != QPDFTokenizer::tt_space) return false;
        return true;
    }
    bool Names(const char *key) const {
        for (const QPDFTokenizer::Token &token : operands_)
            if (token.getType() == QPDFTokenizer::tt_name && token.getValue() == key) return true;
        return false;
    }
    std::vector<QPDFTokenizer::Token> marked_;    // a BDC and its operands, while it may be empty
    std::vector<QPDFTokenizer::Token> operands_;  // since the last operator
};

std::string XmlEscaped(const std::string &text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// The date as the Info dictionary writes it and as XMP does: the same instant.
std::string Formatted(int64_t seconds, const char *format) {
    const time_t when = static_cast<time_t>(seconds);
    struct tm utc;
    if (gmtime_r(&when, &utc) == nullptr) return std::string();
    char text[40];
    strftime(text, sizeof text, format, &utc);
    return text;
}

std::string Xmp(const ArchiveFacts &facts, const std::string &title, const std::string &producer) {
    const std::string date = Formatted(facts.date, "%Y-%m-%dT%H:%M:%SZ");
    // The packet's header and trailer let an editor find the packet in the
    // file; "begin" holds U+FEFF, as XMP asks.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n"
           "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
           "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
           "   <pdfaid:part>2</pdfaid:part>\n"
           "   <pdfaid:conformance>U</pdfaid:conformance>\n"
           "   <dc:format>application/pdf</dc:format>\n"
           "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
           XmlEscaped(title) +
           "</rdf:li></rdf:Alt></dc:title>\n"
           "   <dc:language><rdf:Bag><rdf:li>" +
           XmlEscaped(facts.language) +
           "</rdf:li></rdf:Bag></dc:language>\n"
           "   <xmp:CreatorTool>" +
           XmlEscaped(facts.creator) +
           "</xmp:CreatorTool>\n"
           "   <xmp:CreateDate>" +
           date +
           "</xmp:CreateDate>\n"
           "   <xmp:ModifyDate>" +
           date +
           "</xmp:ModifyDate>\n"
           "   <xmp:MetadataDate>" +
           date +
           "</xmp:MetadataDate>\n"
           "   <pdf:Producer>" +
           XmlEscaped(producer) +
           "</pdf:Producer>\n"
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"r\"?>";
}

// The profile's bytes, or why it cannot be the output intent's: it must be
// an ICC profile (v2 or v4) of an RGB display or output device.
std::string ReadProfile(const std::string &path, std::string *why) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) bytes.clear();
    auto field = [&](size_t at) { return bytes.substr(at, 4); };
    if (bytes.size() < 132 || field(36) != "acsp") {
        *why = "the sRGB profile " + path + " is missing or is no ICC profile (icc-profiles-free)";
    } else if (field(16) != "RGB " || (field(12) != "mntr" && field(12) != "prtr") ||
               bytes[8] < 2 || bytes[8] > 4) {
        *why = "the profile " + path + " is not an RGB display profile of ICC version 2 to 4";
    }
    return why->empty() ? bytes : std::string();
}

// What PDF/A forbids that a PDF may hold: cairo writes none of it, so any is
// a fault, and the file is refused rather than written under the name.
std::string Forbidden(QPDF &pdf) {
    if (pdf.getTrailer().hasKey("/Encrypt")) return "it is encrypted";
    QPDFObjectHandle root = pdf.getRoot();
    for (const char *key : {"/OpenAction", "/AA", "/AcroForm"})
        if (root.hasKey(key)) return std::string("its catalog has ") + key;
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        QPDFObjectHandle dictionary = object.isStream() ? object.getDict() : object;
        if (!dictionary.isDictionary()) continue;
        if (dictionary.hasKey("/JS") || dictionary.hasKey("/EmbeddedFiles"))
            return "it holds a script or an embedded file";
        QPDFObjectHandle kind = dictionary.getKey("/S");
        for (const char *action : {"/JavaScript", "/Launch", "/ImportData", "/SubmitForm",
                                   "/ResetForm", "/Movie", "/Sound", "/Hide", "/Rendition"})
            if (kind.isNameAndEquals(action))
                return std::string("it holds a ") + action + " action";
    }
    return std::string();
}

}  // namespace

std::string ArchiveText(const std::string &utf8) {
    std::string text;
    text.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
        const bool nonCharacter = c == 0xEF && i + 2 < utf8.size() && utf8[i + 1] == '\xBF' &&
                                  (utf8[i + 2] == '\xBE' || utf8[i + 2] == '\xBF');
        if (control || nonCharacter) {
            text += "\xEF\xBF\xBD";
            if (nonCharacter) i += 2;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

bool FinishArchive(FILE *file, const ArchiveFacts &facts, const std::string &profilePath,
                   Output &out) {
    std::string why;
    const std::string profile = ReadProfile(profilePath, &why);
    if (!why.empty()) {
        out.Fail("cannot write PDF/A: " + why);
        return false;
    }
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false);
        rewind(file);
        pdf.processFile("the drawn pages", file, false);
        if (pdf.getObjectCount() > facts.mostObjects) {
            out.Fail("cannot write PDF/A: the file has " + std::to_string(pdf.getObjectCount()) +
                     " objects, more than the " + std::to_string(facts.mostObjects) +
                     " that PDF/A output holds in memory (plain pdf has no such limit)");
            return false;
        }
        why = Forbidden(pdf);
        if (!why.empty()) {
            out.Fail("cannot write PDF/A: " + why);
            return false;
        }
        QPDFObjectHandle root = pdf.getRoot();
        QPDFObjectHandle trailer = pdf.getTrailer();
        QPDFObjectHandle cairoInfo = trailer.getKey("/Info");
        QPDFObjectHandle producer =
            cairoInfo.isDictionary() ? cairoInfo.getKey("/Producer") : QPDFObjectHandle();
        const std::string producerText = producer.isString() ? producer.getUTF8Value() : "cairo";
        const std::string title = ArchiveText(facts.title);

        // The Info dictionary anew: each entry as the XMP has it.
        QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
        const std::string date = Formatted(facts.date, "D:%Y%m%d%H%M%SZ");
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
        info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(facts.creator));
        info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(producerText));
        info.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
        info.replaceKey("/ModDate", QPDFObjectHandle::newString(date));
        // Not asked for by the standard, which reads the XMP; poppler's
        // pdfinfo shows the file's subtype from this key alone.
        info.replaceKey("/GTS_PDFA1Version", QPDFObjectHandle::newString("PDF/A-2u"));
        trailer.replaceKey("/Info", pdf.makeIndirectObject(info));

        QPDFObjectHandle metadata = pdf.newStream(Xmp(facts, title, producerText));
        metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        root.replaceKey("/Metadata", metadata);

        QPDFObjectHandle icc = pdf.newStream(profile);
        icc.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
        QPDFObjectHandle intent = QPDFObjectHandle::parse(
            "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB IEC61966-2.1)"
            " /RegistryName (http://www.color.org) /Info (sRGB IEC61966-2.1) >>");
        intent.replaceKey("/DestOutputProfile", icc);
        root.replaceKey("/OutputIntents", QPDFObjectHandle::newArray({intent}));

        root.replaceKey("/Lang", QPDFObjectHandle::newUnicodeString(facts.language));
        root.replaceKey("/MarkInfo", QPDFObjectHandle::parse("<< /Marked true >>"));
        // A document without text has no tree from cairo; it is the empty Document.
        if (!root.getKey("/StructTreeRoot").isDictionary()) {
            QPDFObjectHandle tree =
                pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>"));
            QPDFObjectHandle document = pdf.makeIndirectObject(
                QPDFObjectHandle::parse("<< /Type /StructElem /S /Document /K [] >>"));
            document.replaceKey("/P", tree);
            tree.replaceKey("/K", document);
            root.replaceKey("/StructTreeRoot", tree);
        }
        root.replaceKey("/ViewerPreferences",
                        QPDFObjectHandle::parse("<< /DisplayDocTitle true >>"));

        // cairo leaves out a CID font's CIDToGIDMap, which PDF/A asks for;
        // its subsets number their glyphs as their CIDs, which is Identity
        // (the default that the entry then states).
        for (QPDFObjectHandle object : pdf.getAllObjects())
            if (object.isDictionary() &&
                object.getKey("/Subtype").isNameAndEquals("/CIDFontType2") &&
                !object.hasKey("/CIDToGIDMap"))
                object.replaceKey("/CIDToGIDMap", QPDFObjectHandle::newName("/Identity"));

        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages())
            page.addContentTokenFilter(std::make_shared<EmptySpans>());

        if (pdf.anyWarnings()) {
            out.Fail("cannot write PDF/A: the drawn pages are damaged");
            return false;
        }
        ToOutput pipeline(out);
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&pipeline);
        // cairo's streams as they are; the new ones (but the XMP, which qpdf
        // leaves readable as PDF/A wants) compressed.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(true);
        // The structure's many small objects go into object streams, which
        // PDF/A-2 allows: the file is then smaller than the plain one.
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setDeterministicID(true);
        writer.setNewlineBeforeEndstream(true);
        writer.write();
        if (pdf.anyWarnings() && !out.failed()) out.Fail("cannot write PDF/A: qpdf warned");
    } catch (const std::exception &error) {
        out.Fail(std::string("cannot write PDF/A: ") + error.what());
    }
    return !out.failed();
}

}  // namespace mass11
