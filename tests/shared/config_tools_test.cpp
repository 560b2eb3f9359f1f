/*
 * Tests the helper functions in tools: reading and saving configuration files, copying Qt
 * resources, finding metadata, text handling, the free space check, nonces and the current
 * category. File tests work on one target path inside a temporary folder and often list that
 * folder afterwards, to show that a failed or finished operation left no extra file. Write errors
 * are provoked with a fault object that lives for one block. The category tests instead start a
 * probe program in a prepared bundle and judge its answer lines and its log.
 */
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <locale>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config_tools_probe.h"
#include "shared/config_tools.h"
#include "shared/file_io.h"
#include "shared/message.h"
#include "shared/tools.h"
#include "testsupport/deep_json.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// The same text serves twice: tests write it to a file, and hostConfig() parses it directly, so
// the result of reading a file can be compared with the result of plain parsing.
const char* const hostConfigText =
    R"({"format":{"type":"core","version":"1.3.19.0","category":"korvo.plugin",)"
    R"("description":"provides core functionality for plugin"},"dependencies":[)"
    R"({"format":{"type":"rutoken"}},{"format":{"type":"jacarta"}},{"format":{"type":"esmart"}},)"
    R"({"format":{"type":"crypto"}},{"format":{"type":"nmh"}},{"format":{"type":"system"}},)"
    R"({"format":{"type":"ws"},"meta":[{"format":{"type":"ws","category":"protocol"},)"
    R"("data":"ws://localhost:9000"}]}],"methods":[]})";

format::Config hostConfig() {
    return json_dto::from_json<format::Config>(std::string(hostConfigText));
}

// Returns the bare names directly inside the folder, without descending. Comparing them with the
// one expected name reveals temporary files left next to the target.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class ConfigFileTest : public ::testing::Test {
protected:
    // These members are initialised in the order of declaration, and each one uses the one before
    // it, so they must not be reordered.
    testsupport::TempDir temp;
    fs::path folder = temp.path();
    fs::path target = folder / "config.json.user";
};

TEST_F(ConfigFileTest, TryConfigFileReadsMissingEmptyAndMalformedFiles) {
    // A null result stands for a file that does not exist, also when its folder is missing. A file
    // that exists but cannot be read or parsed throws instead, so callers can tell the two apart.
    EXPECT_EQ(tools::tryConfigFile(folder / "missing.json"), nullptr);
    EXPECT_EQ(tools::tryConfigFile(folder / "missing" / "deeper.json"), nullptr);

    // An empty object is a valid configuration and gives a non-null default one; a file of zero
    // length, tried next, is an error.
    writeFile(target, "{}");
    const auto empty = tools::tryConfigFile(target);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(*empty, format::Config());

    writeFile(target, "");
    try {
        tools::tryConfigFile(target);
        FAIL() << "an empty file was read";
    } catch (const json_dto::ex_t& e) {
        EXPECT_EQ(std::string(e.what()), "JSON parse error: 'The document is empty.' (offset: 0)");
    }

    // The JSON is well formed here, but format lacks its mandatory type, so this failure comes
    // from reading the fields and not from parsing.
    writeFile(target, R"({"format":{"version":"1"}})");
    EXPECT_THROW(tools::tryConfigFile(target), json_dto::ex_t);

    // Something that exists but is no readable file is a read error, never an empty configuration.
    fs::remove(target);
    fs::create_directories(target);
    EXPECT_THROW(tools::tryConfigFile(target), json_dto::ex_t);
}

// Every JSON file is read through the one reader's file path: one byte-order mark in front, as an editor saves a
// file, is skipped (offsets still count it); a second one, or a mark before damage, is refused as the text would be.
// Something that is no file is refused at once: a pipe never holds the reader until somebody writes to it.
TEST_F(ConfigFileTest, OneByteOrderMarkIsSkippedAndOnlyFilesAreRead) {
    // The mark is three bytes long, which explains the offsets below: after one skipped mark the
    // text starts at 3, so for a mark followed by "{" the input ends at 4.
    const std::string bom = "\xEF\xBB\xBF";
    writeFile(target, bom + hostConfigText);
    const auto read = tools::tryConfigFile(target);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(*read, hostConfig());

    // The last two cases are an incomplete mark, refused at offset 0, and a mark after a space. In
    // the latter the space is ordinary whitespace and the mark at offset 1 is an invalid value, as
    // it counts only at the very start.
    const std::pair<std::string, std::string> refused[] = {
        {bom + bom + hostConfigText, "JSON parse error: 'Invalid value.' (offset: 3)"},
        {bom, "JSON parse error: 'The document is empty.' (offset: 3)"},
        {bom + "{", "JSON parse error: 'Missing a name for object member.' (offset: 4)"},
        {"\xEF\xBB" + std::string(hostConfigText), "JSON parse error: 'Invalid value.' (offset: 0)"},
        {" " + bom + hostConfigText, "JSON parse error: 'Invalid value.' (offset: 1)"},
    };
    for (const auto& [text, error] : refused) {
        // The first 8 bytes identify the case well enough and keep the whole configuration out of
        // the failure message.
        SCOPED_TRACE(text.substr(0, 8));
        writeFile(target, text);
        try {
            tools::tryConfigFile(target);
            ADD_FAILURE() << "read as a configuration";
        } catch (const json_dto::ex_t& e) {
            EXPECT_EQ(e.what(), error);
        }
    }

    // mkfifo fails if the name is already taken, so the file from the last case has to go first.
    fs::remove(target);
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    try {
        tools::tryConfigFile(target);
        ADD_FAILURE() << "a pipe was read";
    } catch (const json_dto::ex_t& e) {
        EXPECT_EQ(e.what(), "JSON read error: " + target.string() + " is not a file");
    }
}

TEST_F(ConfigFileTest, SavedConfigurationReadsBackEqual) {
    const format::Config config = hostConfig();
    ASSERT_TRUE(tools::saveConfigFile(config, target));
    // The file holds the bare JSON and nothing else: no byte-order mark, no line end.
    EXPECT_EQ(readFile(target), json_dto::to_json(config));
    const auto read = tools::tryConfigFile(target);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(*read, config);
    EXPECT_EQ(entries(folder), std::set<std::string>{"config.json.user"});
}

// The configuration files (the user's, one given on the command line) and the modules' metadata are read by the one
// parser: nested deeper than any stack, whatever the shape, they are refused. A configuration's dependencies are
// configurations, read, compared, copied and saved recursively: a chain of them nested too deep parses, and is
// refused by the parser's bound all the same, while a chain within the bound reads, saves and reads back.
TEST_F(ConfigFileTest, AConfigurationNestedTooDeepIsRefused) {
    // Each repetition opens two levels, an object and an array. After 256 of them 512 levels are
    // open, and the next object is one too many. The text is 17 characters long, so that object
    // starts at offset 256 * 17 = 4352.
    const std::string dependency = R"({"dependencies":[)";
    std::vector<testsupport::DeepJson> texts = testsupport::deepJsonTexts();
    // Its 513th level is the object of the 257th dependency.
    texts.push_back({"200,000 levels of dependencies, closed", testsupport::nestedJson(dependency, "{}", "]}"),
                     256 * dependency.size()});
    for (const auto& deep : texts) {
        SCOPED_TRACE(deep.name);
        writeFile(target, deep.text);
        try {
            tools::tryConfigFile(target);
            ADD_FAILURE() << "read as a configuration";
        } catch (const json_dto::ex_t& e) {
            EXPECT_EQ(e.what(), deep.error());
        }
        // The same text is parsed once from a file and once from memory, and both must give the
        // same error, so the bound cannot depend on the way the text came in.
        try {
            json_dto::from_json<format::Config>(deep.text);
            ADD_FAILURE() << "read as module metadata";
        } catch (const json_dto::ex_t& e) {
            EXPECT_EQ(e.what(), deep.error());
        }
    }

    // 256 repetitions give exactly 512 levels, the deepest nesting accepted. The innermost
    // dependencies array stays empty.
    const auto deepest = json_dto::from_json<format::Config>(testsupport::nestedJson(dependency, "", "]}", 256));
    ASSERT_TRUE(tools::saveConfigFile(deepest, target));
    const auto read = tools::tryConfigFile(target);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(*read, deepest);
    std::size_t depth = 0;
    // Follows the chain with a pointer to the single dependency of each level. The outermost
    // configuration is not itself a dependency, so 256 objects give a depth of 255.
    for (const format::Config* level = &deepest; !level->dependencies.empty(); level = &*level->dependencies.begin()) {
        ++depth;
    }
    EXPECT_EQ(depth, 255u);
}

TEST_F(ConfigFileTest, SaveReplacesContentAndKeepsPermissions) {
    // The old content is far longer than the new JSON, so a save that overwrote only the beginning
    // would leave x characters behind and fail the comparison.
    writeFile(target, std::string(4096, 'x'));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    format::Config config;
    config.format.type = "core";
    ASSERT_TRUE(tools::saveConfigFile(config, target));
    EXPECT_EQ(readFile(target), json_dto::to_json(config));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // st_mode also holds the file type; the mask keeps just the permission bits and the set-id and
    // sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ConfigFileTest, SaveFailuresReturnFalseAndLeaveNothingBehind) {
    // An empty path and a missing parent folder are both reported by the return value, without an
    // exception, and the folder is not created on the way.
    EXPECT_FALSE(tools::saveConfigFile(hostConfig(), fs::path()));
    EXPECT_FALSE(tools::saveConfigFile(hostConfig(), folder / "missing" / "config.json.user"));
    EXPECT_FALSE(fs::exists(folder / "missing"));

    // With a directory in the target's place the save must fail and leave the directory there.
    // This differs from copyResourceFile, which removes an empty one.
    fs::create_directories(target);
    EXPECT_FALSE(tools::saveConfigFile(hostConfig(), target));
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(entries(folder), std::set<std::string>{"config.json.user"});
}

TEST_F(ConfigFileTest, SaveThatFailsPartWayKeepsTheOldFileWhole) {
    writeFile(target, "old-config");
    {
        // The fault object is destroyed at the end of this block, before the old content is read
        // back and the folder is listed.
        io::ScopedWriteFault fault({1});
        EXPECT_FALSE(tools::saveConfigFile(hostConfig(), target)) << "the save did not report the failed write";
    }
    EXPECT_EQ(readFile(target), "old-config");
    EXPECT_EQ(entries(folder), std::set<std::string>{"config.json.user"});
}

class ResourceCopyTest : public ConfigFileTest {
protected:
    // The leading ":/" makes this a path in Qt's resource system, not on disk. The expected
    // content is read from the source tree, so the two must hold the same bytes.
    const fs::path resource = ":/korvo_tools_test/config.json";
    const std::string resourceText =
        readFile(fs::path(KORVO_SOURCE_DIR) / "tests/shared/data/config_tools_resource.json");
};

TEST_F(ResourceCopyTest, CopiesQtResourceOverMissingOrExistingTarget) {
    // If the expected text were empty, the comparisons below would also accept a copy that wrote
    // nothing.
    ASSERT_FALSE(resourceText.empty());
    tools::copyResourceFile(resource, target);
    EXPECT_EQ(readFile(target), resourceText);

    // Copying over an existing file replaces it entirely; none of the 100000 old bytes may remain
    // after the resource text.
    writeFile(target, std::string(100000, 'o'));
    tools::copyResourceFile(resource, target);
    EXPECT_EQ(readFile(target), resourceText);
    EXPECT_EQ(entries(folder), std::set<std::string>{"config.json.user"});

    // An empty folder in the way is removed; one with content cannot be and is an error.
    fs::remove(target);
    fs::create_directories(target);
    tools::copyResourceFile(resource, target);
    EXPECT_EQ(readFile(target), resourceText);
    fs::remove(target);
    // The target was just removed, so writing this file makes it a folder again, now with content.
    writeFile(target / "inside", "x");
    // This obstacle is reported by an exception, while the failures in
    // FailedCopyLeavesTargetAsItWas do not throw and leave the target as it was.
    EXPECT_THROW(tools::copyResourceFile(resource, target), fs::filesystem_error);
    EXPECT_EQ(readFile(target / "inside"), "x");
}

TEST_F(ResourceCopyTest, FailedCopyLeavesTargetAsItWas) {
    writeFile(target, "user copy");
    // A resource that does not exist must be noticed before the target is touched, or the user's
    // copy would be lost with nothing to put in its place.
    tools::copyResourceFile(":/korvo_tools_test/missing.json", target);
    EXPECT_EQ(readFile(target), "user copy");

    tools::copyResourceFile(resource, folder / "missing" / "style.css.user");
    EXPECT_FALSE(fs::exists(folder / "missing"));

    {
        // Here the resource is readable and the write itself fails. The old copy survives and no
        // partial file stays beside it.
        io::ScopedWriteFault fault({1});
        EXPECT_FALSE(tools::copyResourceFile(resource, target));
    }
    EXPECT_EQ(readFile(target), "user copy");
    EXPECT_EQ(entries(folder), std::set<std::string>{"config.json.user"});
}

TEST(ConfigMetaTest, FindsOwnMetaBeforeDependencies) {
    format::Config config = hostConfig();
    // The host configuration has no meta of its own, so this entry comes from its ws dependency.
    auto found = tools::tryConfigMeta(config, "protocol");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->format.type, "ws");
    EXPECT_EQ(found->data, "ws://localhost:9000");

    // Categories are compared with case. The empty category finds nothing, although most
    // dependencies have an empty category in their format, because only meta entries are searched.
    EXPECT_EQ(tools::tryConfigMeta(config, "Protocol"), nullptr);
    EXPECT_EQ(tools::tryConfigMeta(config, ""), nullptr);

    format::Config::Meta own;
    own.format.type = "nmh";
    own.format.category = "protocol";
    own.data = "native";
    // Now both the configuration and its ws dependency have an entry for "protocol"; the
    // configuration's own must win.
    config.meta.insert(own);
    found = tools::tryConfigMeta(config, "protocol");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->format.type, "nmh");
    EXPECT_EQ(found->data, "native");

    // Dependencies of dependencies are not searched.
    format::Config nested;
    format::Config outer;
    outer.format.type = "crypto";
    format::Config inner;
    inner.format.type = "ws";
    // The matching entry sits two levels down, in nested, then outer, then inner, and the search
    // stops after the first level of dependencies.
    inner.meta.insert(own);
    outer.dependencies.insert(inner);
    nested.dependencies.insert(outer);
    EXPECT_EQ(tools::tryConfigMeta(nested, "protocol"), nullptr);
}

TEST(ConfigMetaTest, EmptyCategoryMatchesFirstEntryWithoutCategory) {
    format::Config config;
    for (const auto& [type, category] :
         std::vector<std::pair<std::string, std::string>>{{"b", ""}, {"a", "x"}, {"c", ""}}) {
        format::Config::Meta meta;
        meta.format.type = type;
        meta.format.category = category;
        meta.data = type + category;
        config.meta.insert(meta);
    }
    // The set orders the entries by type as a, b, c. The first has category "x" and is passed
    // over, so "b" is returned before "c". An empty category is therefore an ordinary value to
    // match, not a wildcard.
    const auto found = tools::tryConfigMeta(config, "");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->data, "b");
}

TEST(MessageMetaTest, ProfileFlags) {
    format::Message message;
    // Just the three spellings "true", "TRUE" and "1" count as set. Mixed case, surrounding space
    // and other words all mean false.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"true", true}, {"TRUE", true}, {"1", true}, {"True", false}, {"yes", false}, {" 1", false}, {"", false}};
    for (const auto& [value, expected] : cases) {
        message.meta.profile["flag"] = value;
        EXPECT_EQ(tools::tryProfileMeta(message, "flag"), expected) << "value '" << value << "'";
    }
    // The key is compared with case too, and a missing key is the same as false.
    EXPECT_FALSE(tools::tryProfileMeta(message, "Flag"));
    EXPECT_FALSE(tools::tryProfileMeta(format::Message(), "flag"));
}

TEST(MessageMetaTest, MetaDataIsReplacedOnlyWhenRequested) {
    format::Message message;
    // The presence of a key in the data is the request, even with an empty value; the function
    // fills in the keys that are already there.
    message.meta.data["messageLog"] = "";
    int calls = 0;
    const auto producer = [&calls] {
        ++calls;
        return std::string("log text");
    };

    // For a key nobody asked for, the producer is not even called, which spares the cost of
    // building the text, and the key is not added.
    tools::setMetaDataIf(message, "messageContent", producer);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(message.meta.data, (format::Message::Meta::Values{{"messageLog", ""}}));

    tools::setMetaDataIf(message, "messageLog", producer);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(message.meta.data, (format::Message::Meta::Values{{"messageLog", "log text"}}));

    // Calling an empty std::function would throw std::bad_function_call, so it has to be checked
    // first; the earlier value then stays.
    tools::setMetaDataIf(message, "messageLog", std::function<std::string()>());
    EXPECT_EQ(message.meta.data.at("messageLog"), "log text");
}

TEST(TextToolsTest, InvertSwapsNibblesOfEveryByte) {
    // The length is given because the first byte is zero and would otherwise end the literal. In
    // 0xAB the halves A and B change places and give 0xBA.
    EXPECT_EQ(tools::invert(boost::string_view("\x00\xAB", 2)), std::string("\x00\xBA", 2));
    EXPECT_EQ(tools::invert("\x1F"), "\xF1");
    EXPECT_EQ(tools::invert(""), "");
    const std::string digest = "\x01\x23\x45\x67\x89\xAB\xCD\xEF";
    // Swapping twice restores the input, so the same function converts in both directions.
    EXPECT_EQ(tools::invert(tools::invert(digest)), digest);
}

TEST(TextToolsTest, CaseInsensitiveComparisons) {
    using namespace std::string_literals;
    EXPECT_TRUE(tools::iequal(L"abc", L"ABC"));
    // Passing c_str() drops the length, so the comparison sees plain "ABC" and the zero at the end
    // plays no part.
    EXPECT_TRUE(tools::iequal(L"abc", L"ABC\0"s.c_str()));
    // In a std::wstring the zero is counted as a character. One such trailing zero is tolerated on
    // either side, but two make the strings different.
    const std::wstring oneZero = L"ABC"s + L'\0';
    const std::wstring twoZeros = oneZero + L'\0';
    EXPECT_TRUE(tools::iequal(L"abc", oneZero));
    EXPECT_TRUE(tools::iequal(oneZero, L"abc"));
    EXPECT_FALSE(tools::iequal(L"abc", twoZeros));
    EXPECT_FALSE(tools::iequal(L"abc", L"abd"));
    EXPECT_FALSE(tools::iequal(L"abc", L"abcd"));
    EXPECT_TRUE(tools::iequal(L"", L""));

    // The check works both ways: it is true if either string contains the other, ignoring case. An
    // empty string is therefore contained in everything.
    EXPECT_TRUE(tools::icontains(L"Token", L"my TOKEN 1"));
    EXPECT_TRUE(tools::icontains(L"my TOKEN 1", L"Token"));
    EXPECT_TRUE(tools::icontains(L"", L"x"));
    EXPECT_TRUE(tools::icontains(L"x", L""));
    EXPECT_TRUE(tools::icontains(L"AbC", L"aBc"));
    EXPECT_FALSE(tools::icontains(L"abc", L"abd"));
    EXPECT_FALSE(tools::icontains(L"token", L"tokn toke"));
    // The search has to start again after the near miss "tokn" and find the full word later in the
    // text.
    EXPECT_TRUE(tools::icontains(L"tokn token", L"TOKEN"));

    EXPECT_EQ(tools::lowered("Rutoken ECP 0A"), "rutoken ecp 0a");
    EXPECT_EQ(tools::lowered(L"CryptoPro CSP"), L"cryptopro csp");
    EXPECT_EQ(tools::lowered(std::string("A\0B", 3)), std::string("a\0b", 3));
    // UTF-8 bytes of other scripts pass unchanged: a narrow fold never breaks a character.
    EXPECT_EQ(tools::lowered("Токен X"), "Токен x");
    EXPECT_EQ(tools::lowered(""), "");
}

TEST(TextToolsTest, CaseFoldingFollowsTheGlobalLocale) {
    std::locale utf8;
    try {
        // Constructing a named locale throws if the system does not have it; the test is then
        // skipped, as the default locale may not fold Cyrillic letters.
        utf8 = std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    // The global locale belongs to the whole process. The results are collected first and the
    // previous locale is put back before they are checked, so other tests do not run under this
    // one.
    const std::locale previous = std::locale::global(utf8);
    const bool equal =
        tools::iequal(L"\u0440\u0443\u0442\u043e\u043a\u0435\u043d", L"\u0420\u0423\u0422\u041e\u041a\u0415\u041d");
    const bool contains = tools::icontains(L"\u0420\u0443\u0442\u043e\u043a\u0435\u043d ECP",
                                           L"\u0440\u0423\u0442\u041e\u043a\u0415\u043d");
    const std::wstring lowered = tools::lowered(L"\u0420\u0423\u0422\u041e\u041a\u0415\u041d ECP");
    std::locale::global(previous);
    EXPECT_TRUE(equal);
    EXPECT_TRUE(contains);
    EXPECT_EQ(lowered, L"\u0440\u0443\u0442\u043e\u043a\u0435\u043d ecp");
}

TEST(TextToolsTest, BoundsAreInclusive) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t value, minimum, maximum;
        bool expected;
    };
    // Both ends belong to the range, so 5 lies in [5, 5]. With the minimum above the maximum, as
    // in [6, 4], no value fits. The cases at the 64-bit limit would expose arithmetic that
    // overflows.
    const Case cases[] = {{5, 5, 5, true},   {5, 6, 4, false},    {4, 5, 9, false},        {10, 5, 9, false},
                          {0, 0, max, true}, {max, 0, max, true}, {max, 0, max - 1, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(tools::check_bounds(c.value, c.minimum, c.maximum), c.expected)
            << c.value << " in [" << c.minimum << ", " << c.maximum << "]";
    }
}

TEST(TextToolsTest, SplitFirstOf) {
    struct Case {
        std::string text, separators, first, second;
    };
    // The text is cut once, at the first character that is any of the separators: "a:b=c" is cut
    // at the colon although "=" is listed first. Without a cut, the whole text is the first part
    // and the second is empty.
    const Case cases[] = {
        {"key=value=x", "=", "key", "value=x"},
        {"=x", "=", "", "x"},
        {"", "=", "", ""},
        {"plain", "=", "plain", ""},
        {"a=b", "", "a=b", ""},
        {"a:b=c", "=:", "a", "b=c"},
        {"x=", "=", "x", ""},
    };
    for (const auto& c : cases) {
        const auto [first, second] = tools::split_first_of(c.text, c.separators);
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(second, c.second) << c.text;
    }
}

TEST(TextToolsTest, SplitKeepsEmptyPiecesAndTrimsOnlyLeadingSpace) {
    using Pieces = std::vector<std::string>;
    // Separators at the start and the end give empty pieces, and the space before "b" is removed.
    EXPECT_EQ(tools::split(",a, b,", ","), (Pieces{"", "a", "b", ""}));
    // Empty text gives no pieces at all, not a single empty one.
    EXPECT_EQ(tools::split("", ","), Pieces{});
    EXPECT_EQ(tools::split("whole text ", ","), Pieces{"whole text "});
    EXPECT_EQ(tools::split("a,,b;c", ",;"), (Pieces{"a", "", "b", "c"}));
    // Leading spaces and tabs go, but the space after "a" stays, as it stands before a separator.
    EXPECT_EQ(tools::split(" \t a , b", ","), (Pieces{"a ", "b"}));

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A pair with an empty key, as in "=3", is dropped. The key "b" has no space in front because
    // the piece is trimmed before it is divided.
    EXPECT_EQ(tools::split("a=1; b=2;=3", ";", "="), (Pairs{{"a", "1"}, {"b", "2"}}));
    // Trimming applies to the start of a piece only, so the key keeps its trailing space and the
    // value its two leading ones. A piece without "=" becomes a key with an empty value, and just
    // the first "=" divides.
    EXPECT_EQ(tools::split("k =  v;flag;x=y=z", ";", "="), (Pairs{{"k ", "  v"}, {"flag", ""}, {"x", "y=z"}}));
    EXPECT_EQ(tools::split("", ";", "="), Pairs{});
}

TEST(SystemToolsTest, FreeSpaceComparesWithAvailableBytes) {
    testsupport::TempDir temp;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const auto available = fs::space(temp.path()).available;
    ASSERT_GT(available, 0u);
    EXPECT_TRUE(tools::enableDiskFreeSpace(temp.path(), 0));
    // Free space changes while other programs run. Asking for half of it, and then for 2^40 bytes
    // more than all of it, leaves a margin on both sides of the measured value.
    EXPECT_TRUE(tools::enableDiskFreeSpace(temp.path(), available / 2));
    EXPECT_FALSE(tools::enableDiskFreeSpace(temp.path(), available + (std::uint64_t{1} << 40)));
    EXPECT_FALSE(tools::enableDiskFreeSpace(temp.path(), max));

    // A volume that cannot be asked counts as unlimited.
    const fs::path missing = temp.path() / "missing" / "folder";
    // The result is as if the volume had the largest 64-bit number of bytes free and this had to
    // be strictly more than the request: max - 1 passes and max does not.
    EXPECT_TRUE(tools::enableDiskFreeSpace(missing, max - 1));
    EXPECT_FALSE(tools::enableDiskFreeSpace(missing, max));
}

TEST(SystemToolsTest, NoncesAreRandomBytesOfTheAskedLength) {
    EXPECT_EQ(tools::makeNonce(0), "");
    EXPECT_EQ(tools::makeNonce(8).size(), 8u);
    const std::string first = tools::makeNonce(16);
    const std::string second = tools::makeNonce(16);
    EXPECT_EQ(first.size(), 16u);
    // Two equal nonces of 16 random bytes have a chance of 1 in 2^128, so equality would mean that
    // the generator repeats itself.
    EXPECT_NE(first, second);

    // Every byte value turns up in a large nonce: a generator confined to a range or stuck on zero would not.
    const std::string large = tools::makeNonce(1 << 16);
    // 65536 bytes over 256 values average 256 occurrences of each, so a value missing by pure
    // chance is practically impossible and the test does not fail at random.
    ASSERT_EQ(large.size(), std::size_t{1} << 16);
    EXPECT_EQ(std::set<char>(large.begin(), large.end()).size(), 256u);
}

TEST(SystemToolsTest, NoncesFromManyThreadsDiffer) {
    constexpr int threads = 8;
    // The vector gets its full size before the threads start. Each thread writes its own 64 slots,
    // for example thread 2 slots 128 to 191, so no lock is needed and nothing is reallocated under
    // a running thread.
    std::vector<std::string> nonces(threads * 64);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        workers.emplace_back([&nonces, t] {
            for (int i = 0; i < 64; ++i) {
                nonces[static_cast<std::size_t>(t * 64 + i)] = tools::makeNonce(16);
            }
        });
    }
    // All threads must be joined before the nonces are read; joining also makes their writes
    // visible here.
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), nonces.size());
}

// The current category is read through the path registry, which keeps its answers per process: each case runs the
// probe as a host executable in a temporary bundle with a temporary HOME.
class CurrentCategoryTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    // canonical() fails for a path that does not exist, so temp has to be initialised first. The
    // paths below are built on the resolved root and contain no symbolic links.
    fs::path root = fs::canonical(temp.path());
    fs::path home = root / "home";
    fs::path macos = root / "Host.app" / "Contents" / "MacOS";
    fs::path defaultConfig = root / "Host.app" / "Contents" / "Resources" / "config.json";
    // This folder and the program started by run() are both called korvohost; the tests expect the
    // probe to look for the user's copy here, so the two names must change together.
    fs::path userConfig = home / "Library" / "Application Support" / "korvohost" / "config.json.user";

    // Starts a new process for each call, so nothing the path registry has kept survives from one
    // run to the next. The program file itself is copied into the bundle just once and then
    // reused.
    testsupport::ProbeOutput run(const std::vector<std::string>& args) {
        return testsupport::runConfigToolsProbe(macos, "korvohost", home, args);
    }
};

// Searched for in all of the probe's output, because the log is not part of the answer lines.
const char* const warning = "unable to get category from config, reason: ";
using Answers = std::vector<std::string>;

TEST_F(CurrentCategoryTest, UserCopyIsMadeFromDefaultAndRead) {
    writeFile(defaultConfig, hostConfigText);
    // Asking twice in one process shows that the second answer, given when the user's copy already
    // exists, agrees with the first.
    const auto output = run({"category", "category"});
    EXPECT_EQ(output.answers, (Answers{"category\tkorvo.plugin", "category\tkorvo.plugin"}));
    EXPECT_EQ(output.all.find(warning), std::string::npos) << output.all;
    // The user's file did not exist before the run; the probe made it as an exact copy of the
    // default.
    EXPECT_EQ(readFile(userConfig), hostConfigText);
}

TEST_F(CurrentCategoryTest, ExistingUserCopyWins) {
    writeFile(defaultConfig, hostConfigText);
    writeFile(userConfig, R"({"format":{"type":"core","category":"tavrin.plugin"}})");
    // The default names another category, so this answer can only come from the user's copy, which
    // was not overwritten.
    EXPECT_EQ(run({"category"}).answers, Answers{"category\ttavrin.plugin"});
}

TEST_F(CurrentCategoryTest, UnreadableConfigurationGivesEmptyCategoryWithWarning) {
    writeFile(defaultConfig, hostConfigText);
    // The category is present, but the mandatory type is missing, so the whole file is rejected.
    // The default next to it is not used as a fallback.
    writeFile(userConfig, R"({"format":{"category":"korvo.plugin"}})");
    auto output = run({"category"});
    EXPECT_EQ(output.answers, Answers{"category\t"});
    EXPECT_NE(output.all.find(std::string(warning) + "error reading field \"format\": error reading field \"type\": "
                                                     "mandatory field doesn't exist"),
              std::string::npos)
        << output.all;

    // Neither a user copy nor a default to make one from.
    fs::remove(userConfig);
    fs::remove(defaultConfig);
    // The Resources folder still exists and has a file in it; what is missing is just config.json.
    writeFile(defaultConfig.parent_path() / "style.css", "/* v1 */");
    output = run({"category"});
    EXPECT_EQ(output.answers, Answers{"category\t"});
    EXPECT_NE(output.all.find(std::string(warning) + "\u041d\u0435 \u0443\u0434\u0430\u043b\u043e\u0441\u044c "
                                                     "\u043f\u0440\u043e\u0447\u0438\u0442\u0430\u0442\u044c"),
              std::string::npos)
        << output.all;
}

TEST_F(CurrentCategoryTest, ConfigurationRemovedLaterGivesEmptyCategorySilently) {
    writeFile(defaultConfig, hostConfigText);
    // Everything happens in one process: the first answer creates the user's copy, the probe
    // deletes it, and the second answer finds the file gone. That counts as no configuration and
    // gives an empty category without a warning, unlike a fresh process that cannot make the copy
    // at all.
    const auto output = run({"category", "remove", userConfig.string(), "category"});
    EXPECT_EQ(output.answers, (Answers{"category\tkorvo.plugin", "category\t"}));
    EXPECT_EQ(output.all.find(warning), std::string::npos) << output.all;
}

}  // namespace
}  // namespace korvo::plugin
