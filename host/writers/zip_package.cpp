// SPDX-License-Identifier: Apache-2.0
#include "writers/zip_package.h"

#include <time.h>
#include <zip.h>

namespace mass11 {

// Builds the archive in a libzip memory buffer, adding one entry per part in the given order, and
// copies the finished bytes out once the archive is closed. The part bytes are not copied when
// added and are read only during zip_close, so they must stay valid until then. *bytes is left
// untouched unless the close succeeds.
bool ZipParts(const std::vector<ZipPart> &parts, std::string *bytes, std::string *error) {
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &zerr);
    zip_t *archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &zerr) : nullptr;
    if (!archive) {
        *error = std::string("cannot start the package: ") + zip_error_strerror(&zerr);
        zip_error_fini(&zerr);
        if (buffer) zip_source_free(buffer);
        return false;
    }
    // The archive took over the first reference; this second one outlives zip_close or zip_discard
    // and is released on either path.
    zip_source_keep(buffer);  // read back after zip_close
    // The same bytes for the same document: every entry gets one fixed time.
    // Zip times are local; noon on 2000-01-01 UTC stays a valid date in every zone.
    const time_t kEntryTime = 946728000;
    bool ok = true;
    for (const ZipPart &part : parts) {
        zip_source_t *src = zip_source_buffer(archive, part.bytes.data(), part.bytes.size(), 0);
        const zip_int64_t index =
            src ? zip_file_add(archive, part.name, src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // zip_file_add takes ownership of the source only on success.
            if (src) zip_source_free(src);
            ok = false;
            break;
        }
        zip_set_file_compression(archive, index, part.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        zip_file_set_mtime(archive, index, kEntryTime, 0);
    }
    // A failed zip_close leaves the archive open, so it still needs zip_discard, after its error
    // text has been read.
    if (!ok || zip_close(archive) != 0) {
        *error = std::string("cannot write the package: ") + zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(buffer);
        return false;
    }

    zip_stat_t st;
    ok = zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0;
    if (ok) {
        bytes->resize(st.size);
        ok = zip_source_read(buffer, &(*bytes)[0], st.size) == static_cast<zip_int64_t>(st.size);
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    if (!ok) *error = "cannot read the package back from memory";
    return ok;
}

}  // namespace mass11
