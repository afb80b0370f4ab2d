// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "document_composer.h"
#include "recording_host.h"
#include "test_platform.h"

using Calls = std::vector<std::string>;

// The code 133, 4, 'A' sends no characters, so only 72 and 105 appear, then break 1 for the line
// and break 2 for the end of the document.
TEST(WholeDocument, PlainLineWithLineEnd) {
    DocumentComposer doc;
    doc.Text({'H', 'i', 133, 4, 'A'});
    Calls calls = DecodeDocument(doc.bytes());
    Calls expected = {"section 0 0 0", "prop 12 1 0 0", "prop 13 0 0 0", "char 72",
                      "char 105",      "break 1",       "break 2",       "read -1"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(testheap::LiveBlocks(), 0);
}
