// Text from elsewhere in a log line: every byte shown, the line valid UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.hpp"

namespace {

TEST(Escaped, KeepsUtf8AndShowsEveryOtherByte) {
    struct Case {
        std::string text, line;
    };
    for (const Case &c : std::vector<Case>{
             {"Desk 1", "Desk 1"},
             {"B\xc3\xbchne \xe2\x86\x92 links", "B\xc3\xbchne \xe2\x86\x92 links"},  // UTF-8 stays
             {"a\"b\\c", "a\\x22b\\x5cc"},                                           // quotes cannot end the name early
             {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09"},                      // control characters
             {"latin1 B\xfchne", "latin1 B\\xfchne"},                                  // not UTF-8
             {"cut \xe2\x86", "cut \\xe2\\x86"},                                       // a sequence cut short
             {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
             {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
             {"\x7f", "\\x7f"},
         }) {
        EXPECT_EQ(bridge::escaped(c.text), c.line) << c.line;
    }
}

}  // namespace
