// SPDX-License-Identifier: Apache-2.0
// The built module as a host sees it: what it exports, what it needs at run
// time, its own stack-protection handler, and a document read through the
// entry table of a dlopen'ed copy.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document_composer.h"
#include "fake_host_file.h"
#include "mass11filter.h"

namespace {

// The tests judge the built libraries from outside. Most run `nm` or `readelf`, turn the printed
// lines into name lists through Lines, Words, Symbols and DynamicEntries, and compare these with
// fixed expectations, so a changed export or dependency fails here. The last test loads the module
// instead, checks the filled table against dlsym and decodes a small document through the table's
// pointers. There the order matters: a proc and a stream come first, then the callbacks and the
// user pointer, then open, section and read, and the release at the end.
const char *const kModule = MASS11_MODULE_PATH;

// The lines a command prints on its standard output.
std::vector<std::string> Lines(const std::string &command) {
    std::vector<std::string> lines;
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return lines;
    char line[4096];
    // A line longer than 4095 characters would arrive in pieces and become several entries.
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        lines.push_back(text);
    }
    // The pipe has been read to its end by now, so the status is the command's own: a tool that is
    // absent or rejects the file fails the test here. EXPECT is used because ASSERT needs a
    // function that returns void.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return lines;
}

// Runs of blanks count as one separator, so the empty address column of an undefined symbol yields
// no word.
std::vector<std::string> Words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// nm lines "address type name" (or "type name" for undefined symbols): name -> types.
std::multiset<std::string> Symbols(const std::string &options, std::string *types = nullptr,
                                   const std::string &library = kModule) {
    std::multiset<std::string> names;
    for (const std::string &line : Lines("nm " + options + " " + library)) {
        std::vector<std::string> w = Words(line);
        if (w.size() < 2) continue;
        // Counting from the end serves both forms: "0000000000001139 T VwGetData" and "U malloc"
        // each have the name last and the type letter just before it.
        names.insert(w.back());
        if (types != nullptr) *types += w[w.size() - 2];
    }
    return names;
}

// The values of one kind of entry in a library's dynamic section (NEEDED, SONAME).
std::vector<std::string> DynamicEntries(const std::string &library, const std::string &tag) {
    std::vector<std::string> values;
    for (const std::string &line : Lines("readelf -d " + library)) {
        // The parentheses are part of the match, so the tag is found only in the type column as
        // readelf prints it.
        if (line.find("(" + tag + ")") == std::string::npos) continue;
        size_t open = line.find('['), close = line.find(']');
        EXPECT_NE(open, std::string::npos) << line;
        // "(NEEDED) Shared library: [libc.so.6]" gives "libc.so.6". Without a bracket the entry is
        // reported and left out, since npos + 1 would wrap to 0 and yield a wrong value.
        if (open != std::string::npos) values.push_back(line.substr(open + 1, close - open - 1));
    }
    return values;
}

const std::multiset<std::string> kEntries = {
    "VwAllocProc",        "VwDoSpecial",     "VwFreeProc",           "VwGetData",
    "VwGetInfo",          "VwGetRtns",       "VwGetSectionDataFunc", "VwLocalDown",
    "VwLocalUp",          "VwSetData",       "VwSetSectionDataFunc", "VwSetSoRtn",
    "VwSetUser",          "VwStreamClose",   "VwStreamOpen",         "VwStreamRead",
    "VwStreamReadRecord", "VwStreamSection", "VwStreamSeek",         "VwStreamTell"};

TEST(ModuleInterface, ExportsExactlyTheTwentyEntries) {
    std::string types;
    EXPECT_EQ(Symbols("-D --defined-only", &types), kEntries);
    // One letter is collected per export, and T is a global symbol in the text section. An
    // exported variable or weak symbol would put another letter into the string. A new entry needs
    // both this count and kEntries changed.
    EXPECT_EQ(types, std::string(20, 'T'));
}

// The stand-in host libraries carry their C++ runtime inside; none of it may
// leak into the symbols a host or the module binds to.
TEST(ModuleInterface, HostLibrariesExportOnlyTheirTwoFunctions) {
    EXPECT_EQ(Symbols("-D --defined-only", nullptr, MASS11_TESSIK_PATH),
              (std::multiset<std::string>{"UTGetGlobalOption", "UTSetGlobalOption"}));
    EXPECT_EQ(
        Symbols("-D --defined-only", nullptr, MASS11_NORVALE_PATH),
        (std::multiset<std::string>{"Win32VGetUseNewSBOHandler", "Win32VSetUseNewSBOHandler"}));
}

TEST(ModuleInterface, NeedsOnlyTheCLibraryAndTheTwoHostLibraries) {
    const std::vector<std::string> entries = DynamicEntries(kModule, "NEEDED");
    // The set drops the link order, which is of no interest here.
    const std::set<std::string> needed(entries.begin(), entries.end());
    EXPECT_EQ(needed, (std::set<std::string>{"libc.so.6", "libnorvale.so.1", "libtessik.so.1"}));
    // Nothing of the C++ runtime is reached through an undefined symbol either.
    for (const std::string &line : Lines(std::string("nm -D --undefined-only ") + kModule)) {
        // "_Z" begins a mangled C++ name. The other three are version tags, for runtime functions
        // with plain names such as __cxa_begin_catch.
        EXPECT_EQ(line.find("_Z"), std::string::npos) << line;
        EXPECT_EQ(line.find("GLIBCXX"), std::string::npos) << line;
        EXPECT_EQ(line.find("CXXABI"), std::string::npos) << line;
        EXPECT_EQ(line.find("GCC_"), std::string::npos) << line;
    }
}

// Hosts link the host libraries by a versioned name that changes only with
// their interface; the module is loaded by path and keeps its plain name.
TEST(ModuleInterface, HostLibrariesHaveVersionedNamesAndTheModuleItsPlainName) {
    const struct {
        const char *library;
        const char *soname;
    } cases[] = {{MASS11_TESSIK_PATH, "libtessik.so.1"},
                 {MASS11_NORVALE_PATH, "libnorvale.so.1"},
                 {kModule, "libmass11filter.so"}};
    for (const auto &c : cases) {
        // Comparing whole vectors also fails a library with no SONAME.
        EXPECT_EQ(DynamicEntries(c.library, "SONAME"), std::vector<std::string>{c.soname})
            << c.library;
    }
}

TEST(ModuleInterface, StackProtectionHandlerIsTheModulesOwn) {
    EXPECT_EQ(Symbols("-D --undefined-only").count("__stack_chk_fail"), 0u);
    EXPECT_EQ(Symbols("-D --defined-only").count("__stack_chk_fail"), 0u);
    bool local = false;
    // Without -D, nm reads the full symbol table, the one that lists local symbols; a stripped
    // module would therefore fail this test.
    for (const std::string &line : Lines(std::string("nm ") + kModule)) {
        std::vector<std::string> w = Words(line);
        // Lower-case t is a text symbol local to the module, so its own calls are bound to it and
        // not to the C library's function.
        if (w.size() == 3 && w[2] == "__stack_chk_fail") local = w[1] == "t";
    }
    EXPECT_TRUE(local) << "a local text symbol __stack_chk_fail";
}

// A host that writes what it is told into a string.
struct TextHost {
    std::string text;
    // `up` is the first pointer given to VwSetUser, which is how a static function reaches its
    // TextHost.
    static int32_t Char(uint16_t code, void *up, void *) {
        static_cast<TextHost *>(up)->text += static_cast<char>(code);
        return 0;
    }
    static int32_t Break(uint16_t kind, uint16_t, void *up, void *) {
        static_cast<TextHost *>(up)->text += "|" + std::to_string(kind);
        return 0;
    }
};

TEST(ModuleInterface, LoadedModuleReadsADocumentThroughItsTable) {
    // RTLD_NOW makes an unresolved symbol fail the load rather than a later call. RTLD_LOCAL keeps
    // the names out of the global scope, so they are looked up through this handle.
    void *module = dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(module, "VwGetRtns"));
    ASSERT_NE(getRtns, nullptr);
    void *table[MASS11_ROUTINE_TABLE_SLOTS];
    getRtns(table, 30);
    // The position in this array is the slot number, so the order is part of what is tested.
    const char *const bySlot[] = {"VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamTell",
                                  "VwStreamSeek", "VwGetInfo",       "VwGetData",    "VwSetData",
                                  "VwLocalUp",    "VwLocalDown",     "VwAllocProc",  "VwFreeProc",
                                  "VwSetUser",    "VwSetSoRtn",      "VwStreamClose"};
    for (int slot = 0; slot < 15; ++slot)
        EXPECT_EQ(table[slot], dlsym(module, bySlot[slot])) << "slot " << slot;
    EXPECT_EQ(table[17], dlsym(module, "VwStreamReadRecord"));
    EXPECT_EQ(table[18], dlsym(module, "VwDoSpecial"));

    uint16_t stateSize = 0;
    EXPECT_EQ(reinterpret_cast<VwGetInfoFn>(table[MASS11_SLOT_GET_INFO])(
                  &stateSize, MASS11_INFO_DECODER_STATE_SIZE),
              1);
    EXPECT_EQ(stateSize, 2024);

    DocumentComposer doc;
    doc.Text({'H', 'i', 133, 4, 'A'}).Line("ok");  // 133 4 'A' ends the line
    FakeHostFile file(doc.bytes());
    TextHost host;
    FilterProc *proc = reinterpret_cast<VwAllocProcFn>(table[MASS11_SLOT_ALLOC_PROC])();
    ASSERT_NE(proc, nullptr);
    FilterStream *stream = nullptr;
    reinterpret_cast<VwLocalUpFn>(table[MASS11_SLOT_LOCAL_UP])(file.host(), &stream, proc);
    ASSERT_NE(stream, nullptr);
    auto setSoRtn = reinterpret_cast<VwSetSoRtnFn>(table[MASS11_SLOT_SET_SO_RTN]);
    setSoRtn(MASS11_OUT_CHAR, reinterpret_cast<void *>(TextHost::Char), proc);
    setSoRtn(MASS11_OUT_BREAK, reinterpret_cast<void *>(TextHost::Break), proc);
    reinterpret_cast<VwSetUserFn>(table[MASS11_SLOT_SET_USER])(&host, nullptr, proc);
    FilterInfo info{};
    EXPECT_EQ(reinterpret_cast<VwStreamOpenFn>(table[MASS11_SLOT_STREAM_OPEN])(
                  stream, nullptr, nullptr, &info, proc),
              0);
    EXPECT_STREQ(info.name, "Mass 11");
    EXPECT_EQ(reinterpret_cast<VwStreamSectionFn>(table[MASS11_SLOT_STREAM_SECTION])(nullptr, proc),
              0);
    // One call delivers both lines of the document and returns -1.
    EXPECT_EQ(reinterpret_cast<VwStreamReadFn>(table[MASS11_SLOT_STREAM_READ])(stream, proc), -1);
    // "Hi" comes through Char, the control sequence gives Break kind 1, "ok" follows, and Break
    // kind 2 comes last.
    EXPECT_EQ(host.text, "Hi|1ok|2");
    HostFile *back = nullptr;
    reinterpret_cast<VwLocalDownFn>(table[MASS11_SLOT_LOCAL_DOWN])(stream, &back);
    // The stream hands back the very host file it was made from.
    EXPECT_EQ(back, file.host());
    reinterpret_cast<VwFreeProcFn>(table[MASS11_SLOT_FREE_PROC])(proc);
    // Unloading comes last because the table's pointers lead into the module's code.
    EXPECT_EQ(dlclose(module), 0);
}

}  // namespace
