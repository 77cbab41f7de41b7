// CIDs: the text form both ways, and name-based CIDs that stay the same.
#include <gtest/gtest.h>

#include "sacn/cid.hpp"

namespace {

using sacn::Cid;

TEST(Cid, TextFormIsLowerCaseHexWithDashes) {
    const Cid cid{{0xef, 0x07, 0xc8, 0xdd, 0x00, 0x64, 0x44, 0x01, 0xa3, 0xa2, 0x45, 0x9e, 0xf8, 0xe6, 0x14, 0x3e}};
    EXPECT_EQ(sacn::to_string(cid), "ef07c8dd-0064-4401-a3a2-459ef8e6143e");
    EXPECT_EQ(sacn::parse_cid("ef07c8dd-0064-4401-a3a2-459ef8e6143e"), cid);
    EXPECT_EQ(sacn::parse_cid("EF07C8DD-0064-4401-A3A2-459EF8E6143E"), cid);
}

TEST(Cid, MalformedTextIsRefused) {
    for (const char *text : {"", "ef07c8dd-0064-4401-a3a2-459ef8e6143", "ef07c8dd-0064-4401-a3a2-459ef8e6143e0",
                             "ef07c8dd0-064-4401-a3a2-459ef8e6143e", "ef07c8dd-0064-4401-a3a2-459ef8e6143g",
                             "ef07c8dd 0064-4401-a3a2-459ef8e6143e", "{f07c8dd-0064-4401-a3a2-459ef8e6143e"}) {
        EXPECT_FALSE(sacn::parse_cid(text)) << text;
    }
}

// The values were computed independently (another language's version 5
// UUID of the same namespace and text): a change of namespace or algorithm
// would change every bridge's CID.
TEST(Cid, NameBasedCidsAreVersion5InTheProjectsNamespace) {
    struct Case {
        const char *text;
        const char *cid;
    };
    for (const Case c : {Case{"0123456789abcdef0123456789abcdef/port 1/FIRSTIDENTITY001",
                              "e26ca679-6524-5dc7-a34f-de3ac7d9f76f"},
                         Case{"", "d0e32c7b-72a1-5871-bd4a-51148101f196"}}) {
        const Cid cid = sacn::name_based_cid(c.text);
        EXPECT_EQ(sacn::to_string(cid), c.cid);
        EXPECT_EQ(cid.bytes[6] >> 4, 5);        // version 5
        EXPECT_EQ(cid.bytes[8] & 0xc0, 0x80);  // RFC 4122 variant
    }
    EXPECT_NE(sacn::name_based_cid("machine/port 1/A"), sacn::name_based_cid("machine/port 2/A"));
}

}  // namespace
