// SPDX-License-Identifier: Apache-2.0
#include "writers/pdf/archive.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/FileInputSource.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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

// cairo's file as the finishing step reads it: its one cross-reference
// table and trailer, and each object read from where the table puts it, one
// at a time. Nothing is kept but what is asked for, so that memory does not
// grow with the file (qpdf's QPDF holds every object it has read).
class DrawnFile {
  public:
    struct Seen {
        bool cidFont = false;   // a CIDFontType2 dictionary
        bool mapped = false;    // with its CIDToGIDMap
        bool form = false;      // a form XObject
        std::string forbidden;  // what PDF/A forbids that it holds
    };

    explicit DrawnFile(FILE *file)
        : input_(std::make_shared<FileInputSource>("the drawn pages", file, false)) {
        context_.setSuppressWarnings(true);
        context_.emptyPDF();
    }

    // Reads the table and the trailer; throws when they are not one table
    // as cairo writes it.
    void Open() {
        input_->seek(0, SEEK_END);
        const qpdf_offset_t size = input_->tell();
        const qpdf_offset_t tailAt = std::max<qpdf_offset_t>(0, size - 1024);
        std::string tail(static_cast<size_t>(size - tailAt), '\0');
        input_->seek(tailAt, SEEK_SET);
        tail.resize(input_->read(tail.data(), tail.size()));
        const size_t at = tail.rfind("startxref");
        if (at == std::string::npos) Damaged("it has no cross-reference table");
        table_ = strtoll(tail.c_str() + at + 9, nullptr, 10);
        input_->seek(table_, SEEK_SET);
        if (!Next().isWord("xref") || Next().getValue() != "0") Damaged("its table is not cairo's");
        const QPDFTokenizer::Token count = Next();
        if (count.getType() != QPDFTokenizer::tt_integer) Damaged("its table is not cairo's");
        count_ = atoi(count.getValue().c_str());
        // The entries start after the header's line end.
        entries_ = input_->tell();
        for (char c; input_->read(&c, 1) == 1 && (c == ' ' || c == '\r' || c == '\n');)
            entries_ = input_->tell();
        input_->seek(entries_ + qpdf_offset_t{20} * count_, SEEK_SET);
        if (!Next().isWord("trailer")) Damaged("its table is not cairo's");
        trailer_ = ParseHere("the trailer");
        if (trailer_.getKey("/Size").getIntValue() != count_ || trailer_.hasKey("/Prev") ||
            trailer_.hasKey("/XRefStm"))
            Damaged("its trailer is not cairo's");
    }
    int count() const { return count_; }
    qpdf_offset_t table() const { return table_; }
    QPDFObjectHandle trailer() const { return trailer_; }

    // An object's dictionary, token by token: what it is and what it holds.
    Seen Look(int number) {
        Seen seen;
        if (!Start(number)) return seen;
        QPDFTokenizer::Token previous;
        Tokens([&](const QPDFTokenizer::Token &token, int depth) {
            if (token.getType() == QPDFTokenizer::tt_name) {
                const std::string &name = token.getValue();
                if (depth == 1 && IsName(previous, "/Subtype") && name == "/CIDFontType2")
                    seen.cidFont = true;
                if (depth == 1 && name == "/CIDToGIDMap") seen.mapped = true;
                if (depth == 1 && IsName(previous, "/Subtype") && name == "/Form") seen.form = true;
                if (name == "/JS" || name == "/EmbeddedFiles")
                    seen.forbidden = "it holds a script or an embedded file";
                if (IsName(previous, "/S"))
                    for (const char *action :
                         {"/JavaScript", "/Launch", "/ImportData", "/SubmitForm", "/ResetForm",
                          "/Movie", "/Sound", "/Hide", "/Rendition"})
                        if (name == action)
                            seen.forbidden = std::string("it holds a ") + action + " action";
            }
            previous = token;
        });
        return seen;
    }
    // The object whole, to be changed and written again.
    QPDFObjectHandle Read(int number) {
        if (!Start(number)) Damaged("an object it names is missing");
        return ParseHere("an object of the drawn pages");
    }
    // A stream's dictionary, and its data as it stands in the file (at
    // most most bytes: none, and false, when it holds more).
    bool ReadStream(int number, size_t most, QPDFObjectHandle *dictionary, std::string *data) {
        *dictionary = Read(number);
        if (!Next().isWord("stream")) Damaged("a stream has no data");
        char c = 0;
        input_->read(&c, 1);
        if (c == '\r') input_->read(&c, 1);
        if (c != '\n') Damaged("a stream's data does not start on a line of its own");
        const qpdf_offset_t at = input_->tell();
        QPDFObjectHandle length = dictionary->getKey("/Length");
        if (length.isIndirect()) length = Read(length.getObjectID());
        if (!length.isInteger() || length.getIntValue() < 0)
            Damaged("a stream's length is not a number");
        if (static_cast<uint64_t>(length.getIntValue()) > most) return false;
        data->assign(static_cast<size_t>(length.getIntValue()), '\0');
        input_->seek(at, SEEK_SET);
        if (input_->read(data->data(), data->size()) != data->size())
            Damaged("a stream is cut short");
        return true;
    }
    // A reference to the object of that number, which unparses as one.
    QPDFObjectHandle Reference(int number) {
        const QPDFObjGen object(number, 0);
        // qpdf leaves out a key whose object it does not know; this one
        // stands for the object in cairo's file or in the update.
        context_.replaceObject(object, QPDFObjectHandle::newInteger(0));
        return context_.getObject(object);
    }

  private:
    static bool IsName(const QPDFTokenizer::Token &token, const char *name) {
        return token.getType() == QPDFTokenizer::tt_name && token.getValue() == name;
    }
    [[noreturn]] static void Damaged(const std::string &why) {
        throw std::runtime_error("the drawn pages are damaged: " + why);
    }
    QPDFTokenizer::Token Next() { return tokenizer_.readToken(input_, "the drawn pages", true); }
    // Moves to the start of the object's value; false for a free entry.
    bool Start(int number) {
        if (number <= 0 || number >= count_) return false;
        char entry[21] = {};  // 20 bytes, and the end that strtoll reads to
        input_->seek(entries_ + qpdf_offset_t{20} * number, SEEK_SET);
        if (input_->read(entry, 20) != 20 || entry[10] != ' ' || entry[16] != ' ' ||
            (entry[17] != 'n' && entry[17] != 'f'))
            Damaged("its table is not cairo's");
        if (entry[17] == 'f') return false;
        input_->seek(strtoll(entry, nullptr, 10), SEEK_SET);
        const QPDFTokenizer::Token id = Next(), generation = Next(), keyword = Next();
        if (id.getValue() != std::to_string(number) || !keyword.isWord("obj"))
            Damaged("object " + std::to_string(number) + " is not where its table says");
        (void)generation;
        return true;
    }
    // Calls each(token, depth) for every token of the value that starts here.
    template <typename Each>
    void Tokens(Each each) {
        int depth = 0;
        do {
            const QPDFTokenizer::Token token = Next();
            switch (token.getType()) {
            case QPDFTokenizer::tt_bad:
            case QPDFTokenizer::tt_eof: Damaged("an object is cut short");
            case QPDFTokenizer::tt_dict_open:
            case QPDFTokenizer::tt_array_open: ++depth; break;
            case QPDFTokenizer::tt_dict_close:
            case QPDFTokenizer::tt_array_close: --depth; break;
            default: break;
            }
            each(token, depth);
        } while (depth > 0);
    }
    // The value that starts here, its references to objects kept.
    QPDFObjectHandle ParseHere(const std::string &description) {
        const qpdf_offset_t at = input_->tell();
        std::vector<QPDFTokenizer::Token> last(2);
        Tokens([&](const QPDFTokenizer::Token &token, int) {
            if (token.isWord("R") && last[0].getType() == QPDFTokenizer::tt_integer &&
                last[1].getType() == QPDFTokenizer::tt_integer)
                Reference(atoi(last[0].getValue().c_str()));
            last[0] = last[1];
            last[1] = token;
        });
        input_->seek(at, SEEK_SET);
        bool empty = false;
        return QPDFObjectHandle::parse(input_, description, tokenizer_, empty, nullptr, &context_);
    }

    std::shared_ptr<InputSource> input_;
    QPDFTokenizer tokenizer_;
    QPDF context_;  // holds only the references of the objects read whole
    int count_ = 0;
    qpdf_offset_t table_ = 0, entries_ = 0;
    QPDFObjectHandle trailer_;
};

// The update appended to cairo's file: the objects that are new or changed,
// their table, and a trailer that points back to cairo's.
class Update {
  public:
    Update(Output &out, int size) : out_(out), size_(size), md5_(QPDFCryptoProvider::getImpl()) {
        md5_->MD5_init();
    }
    int size() const { return size_; }
    int NewNumber() { return size_++; }
    // Bytes as they are: cairo's file.
    void Put(std::string_view bytes) {
        out_.Write(bytes);
        md5_->MD5_update(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
        at_ += bytes.size();
    }
    void Object(int number, QPDFObjectHandle value) { Object(number, value.unparseBinary()); }
    void Stream(int number, QPDFObjectHandle dictionary, const std::string &data) {
        dictionary.replaceKey("/Length",
                              QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
        Object(number, dictionary.unparseBinary() + "\nstream\n" + data + "\nendstream");
    }
    // The table of the update and its trailer: the ID is the digest of the
    // whole file before them, so that it follows the content.
    void End(int root, int info, qpdf_offset_t previous) {
        QPDFCryptoImpl::MD5_Digest digest;
        md5_->MD5_finalize();
        md5_->MD5_digest(digest);
        const std::string id =
            QUtil::hex_encode(std::string(reinterpret_cast<const char *>(digest), sizeof digest));
        const uint64_t table = at_;
        std::sort(offsets_.begin(), offsets_.end());
        std::string text = "xref\n";
        for (size_t i = 0; i < offsets_.size();) {
            size_t end = i + 1;
            while (end < offsets_.size() && offsets_[end].first == offsets_[end - 1].first + 1)
                ++end;
            text += std::to_string(offsets_[i].first) + " " + std::to_string(end - i) + "\n";
            for (; i < end; ++i) {
                char entry[21];
                snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                         static_cast<unsigned long long>(offsets_[i].second));
                text += entry;
            }
        }
        text += "trailer\n<< /Size " + std::to_string(size_) + " /Root " + std::to_string(root) +
                " 0 R /Info " + std::to_string(info) + " 0 R /ID [<" + id + "><" + id +
                ">] /Prev " + std::to_string(previous) + " >>\nstartxref\n" +
                std::to_string(table) + "\n%%EOF\n";
        out_.Write(text);  // after the digest
    }

  private:
    void Object(int number, const std::string &body) {
        offsets_.emplace_back(number, at_);
        Put(std::to_string(number) + " 0 obj\n" + body + "\nendobj\n");
    }
    Output &out_;
    int size_;
    std::shared_ptr<QPDFCryptoImpl> md5_;
    uint64_t at_ = 0;
    std::vector<std::pair<int, uint64_t>> offsets_;  // of the update's objects only
};

// The bytes deflated, as qpdf writes a stream, or inflated.
std::string Flated(const std::string &bytes, Pl_Flate::action_e action) {
    Pl_Buffer buffer("flated");
    Pl_Flate flate("flate", &buffer, action);
    flate.write(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    flate.finish();
    std::unique_ptr<Buffer> data(buffer.getBuffer());
    return std::string(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
}
std::string Deflated(const std::string &bytes) { return Flated(bytes, Pl_Flate::a_deflate); }
std::string Inflated(const std::string &bytes) { return Flated(bytes, Pl_Flate::a_inflate); }
// The most of a form's content that is read to be marked: a header's or
// footer's picture, of a few lines, holds some KiB.
constexpr size_t kMostFormBytes = size_t{1} << 20;

// A form whose content cairo wrote without marked content (our header and
// footer, drawn once and shown on every page; a leader's outline) is no part
// of the structure: its content is marked as an artifact, so that a reader
// knows it for what repeats on the pages or decorates them, and the tree
// for all the text there is. Any other form is left as it is.
void Artifact(DrawnFile &drawn, int number, Update &update) {
    QPDFObjectHandle dictionary;
    std::string data;
    if (!drawn.ReadStream(number, kMostFormBytes, &dictionary, &data)) return;
    QPDFObjectHandle filter = dictionary.getKey("/Filter");
    if (dictionary.hasKey("/DecodeParms") ||
        !(filter.isNull() || filter.isNameAndEquals("/FlateDecode")))
        return;
    if (filter.isNameAndEquals("/FlateDecode")) data = Inflated(data);
    // Any marked content inside, and the form stays as cairo wrote it.
    Buffer buffer(reinterpret_cast<unsigned char *>(data.data()), data.size());  // not a copy
    auto input = std::make_shared<BufferInputSource>("a form", &buffer, false);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    for (;;) {
        const QPDFTokenizer::Token token = tokenizer.readToken(input, "a form", true);
        if (token.getType() == QPDFTokenizer::tt_eof) break;
        if (token.getType() == QPDFTokenizer::tt_bad || token.isWord("BMC") ||
            token.isWord("BDC") || token.isWord("BI"))
            return;
    }
    dictionary.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    update.Stream(number, dictionary, Deflated("/Artifact BMC\n" + data + "\nEMC\n"));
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
        DrawnFile drawn(file);
        drawn.Open();
        QPDFObjectHandle trailer = drawn.trailer();
        if (trailer.hasKey("/Encrypt")) why = "it is encrypted";
        QPDFObjectHandle rootReference = trailer.getKey("/Root");
        if (!rootReference.isIndirect())
            throw std::runtime_error("the drawn pages have no catalog");
        const int rootNumber = rootReference.getObjectID();
        QPDFObjectHandle root = drawn.Read(rootNumber);
        for (const char *key : {"/OpenAction", "/AA", "/AcroForm"})
            if (why.empty() && root.hasKey(key)) why = std::string("its catalog has ") + key;
        // Every object once, for what PDF/A forbids (cairo writes none of
        // it, so any is a fault) and for the CID fonts without their map.
        std::vector<int> fonts, forms;
        for (int number = 1; why.empty() && number < drawn.count(); ++number) {
            const DrawnFile::Seen seen = drawn.Look(number);
            why = seen.forbidden;
            if (seen.cidFont && !seen.mapped) fonts.push_back(number);
            if (seen.form) forms.push_back(number);
        }
        if (!why.empty()) {
            out.Fail("cannot write PDF/A: " + why);
            return false;
        }

        QPDFObjectHandle infoReference = trailer.getKey("/Info");
        QPDFObjectHandle cairoInfo = infoReference.isIndirect()
                                         ? drawn.Read(infoReference.getObjectID())
                                         : QPDFObjectHandle::newNull();
        QPDFObjectHandle producer =
            cairoInfo.isDictionary() ? cairoInfo.getKey("/Producer") : QPDFObjectHandle();
        const std::string producerText = producer.isString() ? producer.getUTF8Value() : "cairo";
        const std::string title = ArchiveText(facts.title);

        // cairo's file as it is, then the update.
        Update update(out, drawn.count());
        char chunk[1 << 16];
        bool lineEnd = false;
        fseek(file, 0, SEEK_SET);
        for (size_t read; (read = fread(chunk, 1, sizeof chunk, file)) > 0;) {
            update.Put(std::string_view(chunk, read));
            lineEnd = chunk[read - 1] == '\n' || chunk[read - 1] == '\r';
        }
        if (ferror(file)) throw std::runtime_error("cannot read the drawn pages again");
        if (!lineEnd) update.Put("\n");

        // The Info dictionary anew (in cairo's place): each entry as the XMP has it.
        const int infoNumber =
            infoReference.isIndirect() ? infoReference.getObjectID() : update.NewNumber();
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
        update.Object(infoNumber, info);

        // The XMP stays uncompressed, as PDF/A wants it readable.
        const int metadata = update.NewNumber();
        update.Stream(metadata, QPDFObjectHandle::parse("<< /Type /Metadata /Subtype /XML >>"),
                      Xmp(facts, title, producerText));
        root.replaceKey("/Metadata", drawn.Reference(metadata));

        const int icc = update.NewNumber();
        update.Stream(icc, QPDFObjectHandle::parse("<< /N 3 /Filter /FlateDecode >>"),
                      Deflated(profile));
        QPDFObjectHandle intent = QPDFObjectHandle::parse(
            "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB IEC61966-2.1)"
            " /RegistryName (http://www.color.org) /Info (sRGB IEC61966-2.1) >>");
        intent.replaceKey("/DestOutputProfile", drawn.Reference(icc));
        root.replaceKey("/OutputIntents", QPDFObjectHandle::newArray({intent}));

        root.replaceKey("/Lang", QPDFObjectHandle::newUnicodeString(facts.language));
        root.replaceKey("/MarkInfo", QPDFObjectHandle::parse("<< /Marked true >>"));
        // A document without text has no tree from cairo; it is the empty Document.
        if (!root.hasKey("/StructTreeRoot")) {
            const int tree = update.NewNumber(), document = update.NewNumber();
            QPDFObjectHandle node = QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>");
            node.replaceKey("/K", drawn.Reference(document));
            update.Object(tree, node);
            node = QPDFObjectHandle::parse("<< /Type /StructElem /S /Document /K [] >>");
            node.replaceKey("/P", drawn.Reference(tree));
            update.Object(document, node);
            root.replaceKey("/StructTreeRoot", drawn.Reference(tree));
        }
        root.replaceKey("/ViewerPreferences",
                        QPDFObjectHandle::parse("<< /DisplayDocTitle true >>"));
        update.Object(rootNumber, root);

        // cairo leaves out a CID font's CIDToGIDMap, which PDF/A asks for;
        // its subsets number their glyphs as their CIDs, which is Identity
        // (the default that the entry then states).
        for (int number : fonts) {
            QPDFObjectHandle font = drawn.Read(number);
            font.replaceKey("/CIDToGIDMap", QPDFObjectHandle::newName("/Identity"));
            update.Object(number, font);
        }
        for (int number : forms) Artifact(drawn, number, update);
        update.End(rootNumber, infoNumber, drawn.table());
        out.Flush();
    } catch (const std::exception &error) {
        out.Fail(std::string("cannot write PDF/A: ") + error.what());
    }
    return !out.failed();
}
}  // namespace mass11
