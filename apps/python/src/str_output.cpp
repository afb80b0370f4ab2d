// SPDX-License-Identifier: Apache-2.0
#include "str_output.h"

#include <string.h>

namespace py = pybind11;

namespace mass11::python {

namespace {

// The sequence's length from its first byte; 0 for a byte that begins none.
size_t SequenceLength(unsigned char lead) {
    // Lead bytes 0xC0 and 0xC1 could begin only overlong two-byte forms, and 0xF5 upwards only
    // codes past U+10FFFF, so both fall through to 0 with the continuation bytes. Decode can
    // therefore leave its two-byte case without a range check.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The code of a whole sequence, or UINT32_MAX when it is not UTF-8 (a
// continuation byte wrong, an overlong form, a surrogate, past U+10FFFF).
uint32_t Decode(const unsigned char *s, size_t n) {
    for (size_t i = 1; i < n; ++i)
        if ((s[i] & 0xC0) != 0x80) return UINT32_MAX;
    uint32_t code = 0;
    switch (n) {
    case 2: code = (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu); break;
    case 3:
        // For E2 82 AC this gives 0x2000 | 0x80 | 0x2C = 0x20AC, the euro sign.
        code = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
        if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)) return UINT32_MAX;
        break;
    case 4:
        code = (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
        if (code < 0x10000 || code > 0x10FFFF) return UINT32_MAX;
        break;
    default: return UINT32_MAX;
    }
    return code;
}

// The limits are those at which Python changes a string's storage. Python expects text in the
// narrowest form that holds it, so Room must be given a wider limit only for a character that
// needs it.
uint32_t WidestFor(uint32_t code) {
    return code < 0x80 ? 127 : code < 0x100 ? 255 : code < 0x10000 ? 0xFFFF : 0x10FFFF;
}

}  // namespace

// Needs the GIL. A failed allocation is kept in failed_ instead of thrown; Take reports it.
StrOutput::StrOutput(size_t expectedCharacters) {
    capacity_ = expectedCharacters < 16 ? 16 : expectedCharacters;
    str_ = PyUnicode_New(static_cast<Py_ssize_t>(capacity_), 127);
    if (str_ == nullptr) {
        PyErr_Clear();
        failed_ = true;
        capacity_ = 0;
    }
}

StrOutput::~StrOutput() { Py_XDECREF(str_); }

// Makes space for that many more characters, none above widest. The GIL is taken only when the
// string must change: until Take nobody else holds it, so its data can be written without. Growth
// is by half plus 16, so 16 goes to 40, then 76.
bool StrOutput::Room(size_t characters, uint32_t widest) {
    if (failed_) return false;
    if (length_ + characters <= capacity_ && widest <= widest_) return true;
    py::gil_scoped_acquire gil;
    size_t capacity = capacity_;
    while (length_ + characters > capacity) capacity += capacity / 2 + 16;
    if (widest <= widest_) {
        // The same kind, longer: the allocation grows where it can.
        if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(capacity)) != 0) {
            PyErr_Clear();
            failed_ = true;
            return false;
        }
    } else {
        // A string cannot be widened in place. The old one is released only after the copy
        // succeeds, so a failure leaves str_ valid for the destructor.
        PyObject *wider = PyUnicode_New(static_cast<Py_ssize_t>(capacity), widest);
        if (wider == nullptr ||
            PyUnicode_CopyCharacters(wider, 0, str_, 0, static_cast<Py_ssize_t>(length_)) < 0) {
            PyErr_Clear();
            Py_XDECREF(wider);
            failed_ = true;
            return false;
        }
        Py_DECREF(str_);
        str_ = wider;
        widest_ = widest;
        kind_ = PyUnicode_KIND(str_);
    }
    capacity_ = capacity;
    return true;
}

void StrOutput::Put(uint32_t code) {
    // With widest_ at 127, 0xE9 asks for 255 and 0x20AC for 0xFFFF. When Room fails the character
    // is dropped and failed_ tells the caller.
    if (code > widest_ || length_ >= capacity_) {
        if (!Room(1, WidestFor(code) > widest_ ? WidestFor(code) : widest_)) return;
    }
    void *data = PyUnicode_DATA(str_);
    switch (kind_) {
    case PyUnicode_1BYTE_KIND:
        static_cast<Py_UCS1 *>(data)[length_++] = static_cast<Py_UCS1>(code);
        break;
    case PyUnicode_2BYTE_KIND:
        static_cast<Py_UCS2 *>(data)[length_++] = static_cast<Py_UCS2>(code);
        break;
    default: static_cast<Py_UCS4 *>(data)[length_++] = code; break;
    }
}

void StrOutput::Escape(const unsigned char *bytes, size_t count) {
    // As in Python's surrogateescape, byte 0x80 becomes U+DC80 and 0xFF U+DCFF, so encoding with
    // that handler gives the original bytes back.
    for (size_t i = 0; i < count; ++i) Put(0xDC00u + bytes[i]);
}

bool StrOutput::Sink(const char *data, size_t size) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *end = s + size;
    // A sequence the last call cut: completed from the first bytes of this one.
    while (pendingLength_ > 0 && s < end) {
        if ((*s & 0xC0) != 0x80) {  // it stops short: not UTF-8
            // The byte at s is not consumed here; the main loop judges it afresh.
            Escape(pending_, pendingLength_);
            pendingLength_ = 0;
            break;
        }
        pending_[pendingLength_++] = *s++;
        const size_t want = SequenceLength(pending_[0]);
        if (pendingLength_ < want) continue;
        const uint32_t code = Decode(pending_, want);
        if (code != UINT32_MAX)
            Put(code);
        else
            Escape(pending_, want);
        pendingLength_ = 0;
    }
    // At most one character a byte: room for them all at once.
    if (!Room(static_cast<size_t>(end - s), widest_)) return false;
    while (s < end) {
        if (*s < 0x80) {
            // A run of ASCII at once.
            const unsigned char *run = s;
            while (s < end && *s < 0x80) ++s;
            const size_t n = static_cast<size_t>(s - run);
            // Fetched for each run, since a Put in between may have replaced str_ with a wider
            // string.
            void *data = PyUnicode_DATA(str_);
            switch (kind_) {
            case PyUnicode_1BYTE_KIND:
                memcpy(static_cast<Py_UCS1 *>(data) + length_, run, n);
                break;
            case PyUnicode_2BYTE_KIND:
                for (size_t i = 0; i < n; ++i) static_cast<Py_UCS2 *>(data)[length_ + i] = run[i];
                break;
            default:
                for (size_t i = 0; i < n; ++i) static_cast<Py_UCS4 *>(data)[length_ + i] = run[i];
                break;
            }
            length_ += n;
            continue;
        }
        const size_t n = SequenceLength(*s);
        const size_t have = static_cast<size_t>(end - s);
        size_t whole = 1;  // the bytes present that continue the sequence
        while (whole < n && whole < have && (s[whole] & 0xC0) == 0x80) ++whole;
        // In E2 82 41 the third byte breaks the sequence: E2 is escaped, then 82 as a byte that
        // begins none, and 41 is kept as a letter.
        if (n == 0 || (whole < n && whole < have)) {  // not UTF-8
            Escape(s++, 1);
            continue;
        }
        // At most three bytes wait here: E2 82 at the end of a call is completed by AC at the
        // start of the next.
        if (whole < n) {  // cut by the end of this call
            memcpy(pending_, s, have);
            pendingLength_ = have;
            break;
        }
        const uint32_t code = Decode(s, n);
        if (code == UINT32_MAX) {
            // The remaining bytes are continuation bytes, escaped one by one on later turns, which
            // matches what a sequence split between calls gets.
            Escape(s++, 1);
            continue;
        }
        Put(code);
        s += n;
    }
    return !failed_;
}

py::object StrOutput::Take() {
    Flush();
    if (pendingLength_ > 0) {  // a sequence the output ended in the middle of
        Escape(pending_, pendingLength_);
        pendingLength_ = 0;
    }
    if (failed_ || str_ == nullptr) throw std::bad_alloc();
    // Cuts the spare capacity, whose characters were never written.
    if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(length_)) != 0)
        throw py::error_already_set();
    PyObject *taken = str_;
    str_ = nullptr;
    return py::reinterpret_steal<py::object>(taken);
}

}  // namespace mass11::python
