// SPDX-License-Identifier: Apache-2.0
// The host's heap and file misbehaving within the contract: every allocation
// failing in turn, every file read failing in turn, tells that fail without
// writing, and a file the host moves between reads. None may leak or crash,
// and each must give the behaviour the module promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "document_composer.h"
#include "fake_host_file.h"
#include "filter_proc.h"
#include "recording_host.h"
#include "stream.h"
#include "tessik.h"
#include "test_platform.h"

namespace {

using Calls = std::vector<std::string>;

// Sets option 111 for one test and removes it afterwards.
struct BufferOption {
    explicit BufferOption(uint32_t kilobytes) {
        UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, &kilobytes, sizeof kilobytes);
    }
    ~BufferOption() { UTSetGlobalOption(TESSIK_OPTION_STREAM_BUFFER_KB, nullptr, 0); }
};

// Lines with line ends, a ruler, a region and a record longer than the line
// buffer, spread over several 1 KB fills.
std::vector<uint8_t> SeveralFills() {
    DocumentComposer doc;
    doc.Ruler("  12  L    T    >   R");
    for (int i = 0; i < 30; ++i) doc.Text({'l', 'i', 'n', 'e', uint8_t('a' + i % 26), 133, 4, 'A'});
    doc.Text({133, 4, 'F', 'i', 'n', 133, 4, 'A'});
    doc.Text(std::vector<uint8_t>(1500, 'x'));
    for (int i = 0; i < 30; ++i) doc.Line("more text");
    doc.Text({133, 4, 'E', 133, 4, 'A'});
    return doc.bytes();
}

// The host's side of one document, as far as the heap lets it go: a host
// given null for the instance or the stream stops there and gives back what
// it holds. Reads stop at the end, at most maxReads times; betweenReads runs
// before each read, as the host's own use of its file.
Calls Lifecycle(FakeHostFile &file, int maxReads = 10000,
                const std::function<void(int)> &betweenReads = nullptr) {
    RecordingHost host;
    host.breakAnswer = [](int) { return 1; };
    FilterProc *proc = VwAllocProc();
    if (proc == nullptr) return {"no instance"};
    FilterStream *stream = reinterpret_cast<FilterStream *>(&host);  // must be overwritten
    VwLocalUp(file.host(), &stream, proc);
    if (stream == nullptr) {
        EXPECT_EQ(testheap::LiveBlocks(), 1) << "only the instance is left";
        VwFreeProc(proc);
        return {"no stream"};
    }
    host.Install(proc);
    FilterInfo info{};
    VwStreamOpen(stream, nullptr, nullptr, &info, proc);
    VwStreamSection(nullptr, proc);
    for (int reads = 0; reads < maxReads; ++reads) {
        if (betweenReads) betweenReads(reads);
        int16_t result = VwStreamRead(stream, proc);
        host.calls.push_back("read " + std::to_string(result));
        if (result == -1) break;
    }
    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    EXPECT_EQ(back, file.host());
    VwFreeProc(proc);
    return host.calls;
}

TEST(FaultInjection, EveryAllocationFailingInTurnLeavesNothingBehind) {
    for (uint32_t kilobytes : {0u, 1u, 64u}) {
        BufferOption option(kilobytes);
        std::vector<uint8_t> bytes = SeveralFills();
        testheap::Reset();
        FakeHostFile normalFile(bytes);
        Calls normal = Lifecycle(normalFile);
        long allocations = testheap::Allocations();
        ASSERT_EQ(allocations, 3) << "the instance, the stream and its buffer";
        ASSERT_EQ(testheap::LiveBlocks(), 0);

        const char *expected[] = {"no instance", "no stream", "no stream"};
        for (long failing = 1; failing <= allocations + 1; ++failing) {
            SCOPED_TRACE("allocation " + std::to_string(failing) + " fails, buffer " +
                         std::to_string(kilobytes) + " KB");
            testheap::Reset();
            testheap::FailAllocation(failing);
            FakeHostFile file(bytes);
            Calls calls = Lifecycle(file);
            EXPECT_EQ(testheap::LiveBlocks(), 0);
            if (failing <= allocations) {
                EXPECT_EQ(calls, Calls{expected[failing - 1]});
                EXPECT_TRUE(file.log.empty()) << "the host file is not touched";
            } else {
                EXPECT_EQ(calls, normal);
            }
        }
    }
    testheap::Reset();
}

TEST(FaultInjection, StreamGivesBackTheStreamWhenItsBufferCannotBeHad) {
    testheap::Reset();
    testheap::FailAllocation(2);
    FakeHostFile file({1, 2, 3});
    EXPECT_EQ(StreamCreate(file.host()), nullptr);
    EXPECT_EQ(testheap::LiveBlocks(), 0);
    testheap::Reset();
}

TEST(FaultInjection, FailedReadReadsAsTheEndAndIsRetriedAtTheSamePosition) {
    BufferOption option(1);
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    FakeHostFile plain(bytes);
    long fills = 0;
    {
        FilterStream *stream = StreamCreate(plain.host());
        while (StreamReadByte(stream) >= 0) {
        }
        fills = plain.reads;
        StreamDestroy(stream);
    }
    ASSERT_EQ(fills, 6) << "five full fills of 1 KB, then the end";

    for (long failing = 1; failing <= fills; ++failing) {
        SCOPED_TRACE("read " + std::to_string(failing) + " fails");
        testheap::Reset();
        FakeHostFile file(bytes);
        file.failReadNumber = failing;
        std::vector<int64_t> positions;
        file.beforeRead = [&positions](FakeHostFile &f) { positions.push_back(f.position); };
        FilterStream *stream = StreamCreate(file.host());
        std::vector<int16_t> got;
        int ends = 0;
        while (ends < 2 && got.size() < bytes.size() + 10) {
            int16_t b = StreamReadByte(stream);
            got.push_back(b);
            if (b < 0) ++ends;
        }
        // The bytes in order with one -1 where the read failed, then the end.
        size_t at = std::min(static_cast<size_t>(failing - 1) * 1024, bytes.size());
        std::vector<int16_t> expected(bytes.begin(), bytes.end());
        expected.insert(expected.begin() + static_cast<long>(at), -1);
        expected.push_back(-1);
        EXPECT_EQ(got, expected);
        ASSERT_GT(positions.size(), static_cast<size_t>(failing));
        EXPECT_EQ(positions[failing], positions[failing - 1]) << "retried where it failed";
        StreamDestroy(stream);
        EXPECT_EQ(testheap::LiveBlocks(), 0);
    }
}

TEST(FaultInjection, EveryDocumentReadFailingInTurnEndsWithoutLeak) {
    BufferOption option(1);
    std::vector<uint8_t> bytes = SeveralFills();
    FakeHostFile plain(bytes);
    Calls normal = Lifecycle(plain);
    long reads = plain.reads;
    ASSERT_GE(reads, 4);
    for (long failing = 1; failing <= reads + 1; ++failing) {
        SCOPED_TRACE("read " + std::to_string(failing) + " fails");
        testheap::Reset();
        FakeHostFile file(bytes);
        file.failReadNumber = failing;
        Calls calls = Lifecycle(file, static_cast<int>(bytes.size()));
        EXPECT_EQ(testheap::LiveBlocks(), 0);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "read -1") << "the reads end";
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "read -1"), 1);
        if (failing > reads) {
            EXPECT_EQ(calls, normal);
        } else if (failing == 1) {
            // The first record's length cannot be read: the document ends there.
            EXPECT_EQ(calls, (Calls{"section 0 0 0", "prop 12 1 0 0", "prop 13 0 0 0", "break 2",
                                    "read -1"}));
        }
        // Up to the failed read everything is as in the normal run.
        size_t same = 0;
        while (same < calls.size() && same < normal.size() && calls[same] == normal[same]) ++same;
        EXPECT_GE(same, 3u);
    }
}

// A host whose FileRead, once it has read, leaves its file somewhere else, as
// if the host had used it before the filter's next refill.
int32_t (*plainRead)(HostFile *, void *, uint32_t, uint32_t *) = nullptr;
int32_t ReadThenWander(HostFile *f, void *buffer, uint32_t wanted, uint32_t *got) {
    int32_t result = plainRead(f, buffer, wanted, got);
    FakeHostFile &file = *reinterpret_cast<FakeHostFile *>(f);
    file.position = (file.position * 7919 + 13) % 100000;
    return result;
}

struct HostCase {
    const char *name;
    int32_t infoAnswer;  // 0: refills use the 64-bit pair
    bool tellWrites;
    bool wanders;
};

void PrintTo(const HostCase &c, std::ostream *os) { *os << c.name; }

class HostMisbehaviour : public testing::TestWithParam<HostCase> {};

TEST_P(HostMisbehaviour, OutputIsTheNormalOne) {
    const HostCase &c = GetParam();
    BufferOption option(1);
    std::vector<uint8_t> bytes = SeveralFills();
    FakeHostFile plain(bytes);
    Calls normal = Lifecycle(plain);

    testheap::Reset();
    FakeHostFile file(bytes);
    file.infoAnswer = c.infoAnswer;
    file.tellWrites = c.tellWrites;
    if (c.wanders) {
        plainRead = file.ops.fileRead;
        file.ops.fileRead = ReadThenWander;
    }
    // The host also uses the file between every two calls of the filter's read.
    Calls calls = Lifecycle(file, 10000, [&](int reads) {
        if (c.wanders) file.position = reads * 3 + 1;
    });
    EXPECT_EQ(calls, normal);
    EXPECT_EQ(testheap::LiveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(FaultInjection, HostMisbehaviour,
                         testing::Values(HostCase{"TellsFailWithoutWriting", 1, false, false},
                                         HostCase{"Tells64FailWithoutWriting", 0, false, false},
                                         HostCase{"FileMovedBetweenEveryTwoReads", 1, true, true},
                                         HostCase{"FileMovedBetweenEveryTwoReads64", 0, true, true},
                                         HostCase{"MovedAndTellsFail", 1, false, true}),
                         [](const testing::TestParamInfo<HostCase> &info) {
                             return info.param.name;
                         });

}  // namespace
