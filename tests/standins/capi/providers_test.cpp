// Providers, acquisition, provider parameters, container enumeration and PINs.
#include "capi_fixture.h"

#include <testsupport/files.h>

#include <boost/filesystem/operations.hpp>

#include <cstring>

namespace korvo::plugin::capi_test {
namespace {

const std::string kCryptoPro2012 = "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider";
const std::string kCryptoPro2001 = "Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider";

class CapiProviders : public CapiTest {};

// Checks that the last byte is zero and strips it, so the result compares directly with a literal.
// An empty result is reported as a failure and becomes an empty string, without back() being
// called on it.
std::string text(const Bytes& bytes) {
    // A text result with its NUL counted.
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.empty() ? 1 : bytes.back(), 0);
    return bytes.empty() ? std::string() : std::string(bytes.begin(), bytes.end() - 1);
}

DWORD dword(const Bytes& bytes) {
    EXPECT_EQ(bytes.size(), 4u);
    DWORD value = 0;
    // The copy is capped at the size of value, so a result that is too long fails the check above
    // without overrunning the variable. A shorter one leaves the remaining bytes zero.
    std::memcpy(&value, bytes.data(), std::min<std::size_t>(bytes.size(), 4));
    return value;
}

TEST_F(CapiProviders, EnumeratesTheBuiltInListInOrderThenEnds) {
    // The order is part of the contract. Type 80 appears twice, so the position and not the type
    // identifies an entry, and an acquisition by type alone takes the first match.
    const std::vector<std::pair<DWORD, std::string>> expected = {
        {80, "Crypto-Pro GOST R 34.10-2012 KC1 CSP"},
        {81, "Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider"},
        {75, kCryptoPro2001},
        {80, "Signal-COM GOST R 34.10-2012 (256) Cryptographic Provider"},
        {77, "Dravex GOST 2012/512 Cryptographic Service Provider"},
        {78, "Dravex GOST 2012/1024 Cryptographic Service Provider"},
        {2, "Dravex Cryptographic Service Provider"},
        {1, "Aktiv ruToken CSP v1.0"},
        {24, "Stand-in RSA Test Provider"},
    };
    for (DWORD index = 0; index < expected.size(); ++index) {
        DWORD type = 0;
        const Bytes name = sized([&](BYTE* data, DWORD* size) {
            return capi().CryptEnumProviders(index, nullptr, 0, &type, reinterpret_cast<char*>(data), size);
        });
        EXPECT_EQ(type, expected[index].first) << index;
        EXPECT_EQ(text(name), expected[index].second);
    }
    DWORD type = 0;
    DWORD size = 0;
    // The list has nine entries, indexes 0 to 8, so 9 is the first index past the end. That error
    // is the normal way for an enumeration to stop.
    EXPECT_FALSE(capi().CryptEnumProviders(9, nullptr, 0, &type, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), ERROR_NO_MORE_ITEMS);
    DWORD reserved = 0;
    EXPECT_FALSE(capi().CryptEnumProviders(0, &reserved, 0, &type, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    EXPECT_FALSE(capi().CryptEnumProviders(0, nullptr, 1, &type, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_FLAGS);
}

TEST_F(CapiProviders, ConfigurationReplacesTheListAndNamesComeOutInCp1251) {
    testsupport::writeFile(root() / "providers.conf",
                           "# type\tname\tdomain\tversion\n"
                           "80\tSignal-COM GOST R 34.10-2012 (256) Cryptographic Provider\tsignalcom\t0304\n"
                           "81\tПровайдер\tvendor\t0x0102\n");
    // The file is written first and the reset follows, after which the list is exactly the file's
    // two entries and the built-in ones are gone.
    controlOk("reset");
    DWORD type = 0;
    const Bytes second = sized([&](BYTE* data, DWORD* size) {
        return capi().CryptEnumProviders(1, nullptr, 0, &type, reinterpret_cast<char*>(data), size);
    });
    EXPECT_EQ(type, 81u);
    // Nine Cyrillic letters at one byte each in CP1251, plus the NUL, make ten bytes. The control
    // reply below gives the same name in the source's encoding.
    EXPECT_EQ(second, Bytes({0xCF, 0xF0, 0xEE, 0xE2, 0xE0, 0xE9, 0xE4, 0xE5, 0xF0, 0x00}));
    DWORD size = 0;
    EXPECT_FALSE(capi().CryptEnumProviders(2, nullptr, 0, &type, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), ERROR_NO_MORE_ITEMS);
    // The version column is hexadecimal with or without a prefix: 0304 in the file is listed as
    // 0x0304, and 0x0102 stays as it is.
    EXPECT_EQ(controlOk("providers"),
              "80\tSignal-COM GOST R 34.10-2012 (256) Cryptographic Provider\tsignalcom\t0x0304\n"
              "81\tПровайдер\tvendor\t0x0102\n");
}

struct AcquireCase {
    const char* label;
    std::string container;
    std::string provider;
    DWORD type;
    DWORD flags;
    DWORD error;  // 0: success
};

TEST_F(CapiProviders, AcquisitionFollowsFlagsNamesAndTypes) {
    makeContainer(80, "Alpha");
    // Each label names the rule under test. Only Alpha exists, so the Beta rows show a missing
    // container. The rows with flag 8 and a malformed name show that the name is judged before
    // anything is created. Containers belong to a domain shared by several providers, which is why
    // Alpha opens under types 80 and 75 but not under the Signal-COM provider of the same type 80.
    const std::vector<AcquireCase> cases = {
        {"verification context", "", kCryptoPro2012, 80, 0xF0000040, 0},
        {"no provider name: first of the type", "", "", 81, 0xF0000000, 0},
        {"plain name", "Alpha", kCryptoPro2012, 80, 0, 0},
        {"plain name, silent", "Alpha", kCryptoPro2012, 80, 0x40, 0},
        {"unique name", "\\\\.\\STANDIN\\Alpha", kCryptoPro2012, 80, 0, 0},
        {"reported alias name", "Alpha", "Crypto-Pro GOST R 34.10-2012 KC1 CSP", 80, 0, 0},
        {"name in other letter case", "Alpha", "crypto-pro gost r 34.10-2012 cryptographic service provider", 80, 0, 0},
        {"another provider of the domain", "Alpha", kCryptoPro2001, 75, 0, 0},
        {"another domain", "Alpha", "Signal-COM GOST R 34.10-2012 (256) Cryptographic Provider", 80, 0, NTE_BAD_KEYSET},
        {"missing container", "Beta", kCryptoPro2012, 80, 0, NTE_BAD_KEYSET},
        {"no container without verification", "", kCryptoPro2012, 80, 0, NTE_BAD_KEYSET},
        {"verification with a name", "Alpha", kCryptoPro2012, 80, 0xF0000000, NTE_BAD_FLAGS},
        {"new on an existing container", "Alpha", kCryptoPro2012, 80, 8, NTE_EXISTS},
        {"delete a missing container", "Beta", kCryptoPro2012, 80, 0x10, NTE_BAD_KEYSET},
        {"unknown flags", "Alpha", kCryptoPro2012, 80, 0x20, NTE_BAD_FLAGS},
        {"unknown provider", "", "No Such Provider", 80, 0xF0000000, NTE_KEYSET_NOT_DEF},
        {"known name, other type", "", kCryptoPro2012, 81, 0xF0000000, NTE_PROV_TYPE_NO_MATCH},
        {"provider without containers", "Alpha", "Stand-in RSA Test Provider", 24, 0, NTE_BAD_KEYSET},
        {"RSA verification context", "", "Stand-in RSA Test Provider", 24, 0xF0000000, 0},
        {"dot", ".", kCryptoPro2012, 80, 8, NTE_BAD_KEYSET_PARAM},
        {"dot dot", "..", kCryptoPro2012, 80, 0, NTE_BAD_KEYSET_PARAM},
        {"slash", "a/b", kCryptoPro2012, 80, 8, NTE_BAD_KEYSET_PARAM},
        {"control character", "a\tb", kCryptoPro2012, 80, 8, NTE_BAD_KEYSET_PARAM},
        {"delete character", "a\x7f", kCryptoPro2012, 80, 8, NTE_BAD_KEYSET_PARAM},
        {"261 characters", std::string(261, 'x'), kCryptoPro2012, 80, 8, NTE_BAD_KEYSET_PARAM},
        {"unique prefix and a path", "\\\\.\\STANDIN\\../x", kCryptoPro2012, 80, 0, NTE_BAD_KEYSET_PARAM},
    };
    for (const AcquireCase& c : cases) {
        // A marker value that no call here produces. Finding it unchanged after a success proves
        // that the acquisition did not touch the last error, so callers must look at the return
        // value first.
        capi().SetLastError(0x1234);
        DWORD error = 0;
        const HCRYPTPROV handle = acquire(c.container, c.provider, c.type, c.flags, &error);
        EXPECT_EQ(error, c.error) << c.label;
        if (c.error == 0) {
            EXPECT_NE(handle, 0u) << c.label;
            EXPECT_EQ(capi().GetLastError(), 0x1234u) << c.label << ": success leaves the last error alone";
            EXPECT_TRUE(capi().CryptReleaseContext(handle, 0)) << c.label;
        }
    }
    EXPECT_FALSE(boost::filesystem::exists(root() / "containers" / "cryptopro" / "x"));
}

TEST_F(CapiProviders, AcquisitionRefusesLoneSurrogatesAndAMissingOutput) {
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    // Starts with a nonzero value so the check below can show that a failed acquisition clears the
    // output and does not merely leave it alone.
    HCRYPTPROV handle = 77;
    EXPECT_FALSE(capi().CryptAcquireContextW(&handle, surrogate, nullptr, 80, 8));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_KEYSET_PARAM);
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(capi().CryptAcquireContextW(nullptr, nullptr, nullptr, 80, 0xF0000000));
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    // 260 is the longest accepted name, one below the 261 refused in the table above. The letter
    // takes two bytes in UTF-8, 520 in total, so the limit counts characters and not encoded
    // bytes.
    const std::wstring longest(260, L'я');
    EXPECT_TRUE(capi().CryptAcquireContextW(&handle, longest.c_str(), nullptr, 80, 8));
    EXPECT_TRUE(capi().CryptReleaseContext(handle, 0));
}

TEST_F(CapiProviders, NewAndDeleteKeysetManageContainerFolders) {
    DWORD error = 0;
    const HCRYPTPROV created = acquire("Гамма", kCryptoPro2012, 80, 8, &error);
    ASSERT_NE(created, 0u) << std::hex << error;
    const fs::path folder = containerFolder("cryptopro", "Гамма");
    // The folder is located by a helper, and the readable name is kept in a file of its own inside
    // it. Folders are open to the owner alone, and the meta file can be read and written by the
    // owner alone, whatever the umask of the test run.
    EXPECT_EQ(testsupport::readFile(folder / "name"), "Гамма");
    EXPECT_EQ(fs::status(folder).permissions(), fs::owner_all);
    EXPECT_EQ(fs::status(folder / "meta").permissions(), fs::owner_read | fs::owner_write);
    EXPECT_EQ(fs::status(root()).permissions(), fs::owner_all);
    EXPECT_TRUE(capi().CryptReleaseContext(created, 0));

    HCRYPTPROV deleted = 99;
    const std::wstring name = wide("Гамма");
    const std::wstring provider = wide(kCryptoPro2012);
    // Deleting goes through the acquire call but yields no context. The output is reset from 99 to
    // 0, so there is nothing to release, and the container is gone for a later acquisition.
    EXPECT_TRUE(capi().CryptAcquireContextW(&deleted, name.c_str(), provider.c_str(), 80, 0x10));
    EXPECT_EQ(deleted, 0u);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(acquire("Гамма", kCryptoPro2012, 80, 0, &error), 0u);
    EXPECT_EQ(error, NTE_BAD_KEYSET);
}

TEST_F(CapiProviders, LinkedEntriesInsideTheRootAreNeverFollowed) {
    makeContainer(80, "Real");
    makeContainer(80, "Decoy");
    const fs::path real = containerFolder("cryptopro", "Real");
    const fs::path decoy = containerFolder("cryptopro", "Decoy");
    fs::remove_all(decoy);
    // The decoy's folder is replaced by a link to a valid container. Following it would succeed
    // and open Real under another name, so only an explicit check for links can produce the
    // failure expected next.
    fs::create_directory_symlink(real, decoy);
    DWORD error = 0;
    EXPECT_EQ(acquire("Decoy", kCryptoPro2012, 80, 0, &error), 0u);
    // NTE_FAIL and not NTE_BAD_KEYSET: something exists under that name, but it is not acceptable
    // as a container. Enumeration simply leaves it out.
    EXPECT_EQ(error, NTE_FAIL);
    const HCRYPTPROV lister = acquire("", kCryptoPro2012, 80, 0xF0000040);
    EXPECT_EQ(text(provParam(lister, PP_ENUMCONTAINERS, CRYPT_FIRST)), "Real") << "the link is not listed";
    EXPECT_TRUE(capi().CryptReleaseContext(lister, 0));

    fs::remove(real / "pub1.der");
    // The same rule for a single file within a proper container. The container still opens, and
    // the failure comes only when the linked public key file is needed for the export.
    fs::create_symlink(fs::path("/etc/hostname"), real / "pub1.der");
    const HCRYPTPROV context = acquire("Real", kCryptoPro2012, 80, 0);
    DWORD size = 0;
    EXPECT_FALSE(capi().CryptExportPublicKeyInfo(context, AT_KEYEXCHANGE, 0x10001, nullptr, &size));
    EXPECT_EQ(capi().GetLastError(), NTE_FAIL);
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
}

TEST_F(CapiProviders, ParametersOfContainerAndVerificationContexts) {
    makeContainer(80, "Дельта");
    const HCRYPTPROV context = acquire("Дельта", kCryptoPro2012, 80, 0);
    ASSERT_NE(context, 0u);
    // The context was opened under the longer name in kCryptoPro2012, yet it reports the name from
    // the provider list. Both names lead to the same provider, so code that compares names has to
    // expect the reported one.
    EXPECT_EQ(text(provParam(context, PP_NAME)), "Crypto-Pro GOST R 34.10-2012 KC1 CSP");
    // A little-endian DWORD, so these bytes are 0x0500. The later check reads 0x0401 as 01 04 00
    // 00 in the same way.
    EXPECT_EQ(provParam(context, PP_VERSION), Bytes({0x00, 0x05, 0x00, 0x00}));
    EXPECT_EQ(dword(provParam(context, PP_PROVTYPE)), 80u);
    EXPECT_EQ(provParam(context, PP_CONTAINER), Bytes({0xC4, 0xE5, 0xEB, 0xFC, 0xF2, 0xE0, 0x00}));
    // Unlike PP_CONTAINER, whose Cyrillic letters come back as single CP1251 bytes, the unique
    // name keeps the encoding in which this literal is written.
    EXPECT_EQ(text(provParam(context, PP_UNIQUE_CONTAINER)), "\\\\.\\STANDIN\\Дельта");

    DWORD size = 0;
    EXPECT_FALSE(capi().CryptGetProvParam(context, 99, nullptr, &size, 0));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_TYPE);
    EXPECT_FALSE(capi().CryptGetProvParam(context, PP_NAME, nullptr, &size, 1));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_FLAGS);
    Bytes small(3);
    size = 3;
    EXPECT_FALSE(capi().CryptGetProvParam(context, PP_NAME, small.data(), &size, 0));
    EXPECT_EQ(capi().GetLastError(), ERROR_MORE_DATA);
    // The reported name has 36 characters and the NUL makes 37. The short buffer must stay as it
    // was, so a caller can enlarge it and ask again without having received half a name.
    EXPECT_EQ(size, 37u);
    EXPECT_EQ(small, Bytes(3, 0));
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));

    const HCRYPTPROV verification = acquire("", "", 75, 0xF0000040);
    ASSERT_NE(verification, 0u);
    EXPECT_EQ(text(provParam(verification, PP_NAME)), kCryptoPro2001);
    // A verification context has no container behind it, so both names are refused with the error
    // for a missing key set instead of coming back empty.
    for (DWORD param : {PP_CONTAINER, PP_UNIQUE_CONTAINER}) {
        EXPECT_FALSE(capi().CryptGetProvParam(verification, param, nullptr, &size, 0));
        EXPECT_EQ(capi().GetLastError(), NTE_BAD_KEYSET);
    }
    EXPECT_TRUE(capi().CryptReleaseContext(verification, 0));
    controlOk("provider.version type=75 word=0x0401");
    // The version is changed by a control command, and a context acquired afterwards reports the
    // new value.
    const HCRYPTPROV later = acquire("", "", 75, 0xF0000040);
    EXPECT_EQ(provParam(later, PP_VERSION), Bytes({0x01, 0x04, 0x00, 0x00}));
    EXPECT_TRUE(capi().CryptReleaseContext(later, 0));
}

TEST_F(CapiProviders, AlgorithmRecordsOfEachKeyFamily) {
    struct Family {
        DWORD type;
        std::vector<std::pair<ALG_ID, std::string>> records;
    };
    const std::vector<Family> families = {
        {75,
         {{0x801E, "GOST R 34.11-94"},
          {0x2E23, "GOST R 34.10-2001"},
          {0xAA24, "DH 34.10-2001"},
          {0x661E, "GOST 28147-89"},
          {0x8004, "SHA-1"}}},
        {81,
         {{0x8022, "GOST R 34.11-2012 5"},
          {0x8021, "GOST R 34.11-2012 2"},
          {0x801E, "GOST R 34.11-94"},
          {0x2E3D, "GOST R 34.10-2012 5"},
          {0xAA42, "DH 34.10-2012 512"},
          {0x661E, "GOST 28147-89"},
          {0x8004, "SHA-1"},
          {0x8027, "HMAC GOST 28147-89"}}},
        {24, {{0x8004, "SHA-1"}, {0x8003, "MD5"}, {0x2400, "RSA_SIGN"}, {0xA400, "RSA_KEYX"}, {0x6610, "AES 256"}}},
    };
    for (const Family& family : families) {
        const HCRYPTPROV context = acquire("", "", family.type, 0xF0000040);
        ASSERT_NE(context, 0u);
        // Runs one step past the last record on purpose, and that extra step must fail with the
        // end-of-list error. The size query uses the same flag as the read after it, so it must
        // not move the cursor; otherwise the read would return the following record.
        for (std::size_t i = 0; i <= family.records.size(); ++i) {
            PROV_ENUMALGS record{};
            DWORD size = 0;
            const DWORD flags = i == 0 ? CRYPT_FIRST : CRYPT_NEXT;
            ASSERT_EQ(capi().CryptGetProvParam(context, PP_ENUMALGS, nullptr, &size, flags), i < family.records.size());
            if (i == family.records.size()) {
                EXPECT_EQ(capi().GetLastError(), ERROR_NO_MORE_ITEMS);
                break;
            }
            // Three four-byte fields and a name of 20 characters make 32 bytes. The longest names
            // here, such as GOST R 34.11-2012 5, have 19 characters and fill the field exactly
            // with their NUL, which explains their clipped spelling.
            EXPECT_EQ(size, 32u);
            ASSERT_TRUE(capi().CryptGetProvParam(context, PP_ENUMALGS, reinterpret_cast<BYTE*>(&record), &size, flags));
            EXPECT_EQ(record.algId, family.records[i].first) << family.type << "/" << i;
            EXPECT_EQ(std::string(record.name), family.records[i].second);
            EXPECT_EQ(record.nameLength, family.records[i].second.size() + 1) << "the NUL counts";
        }
        EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
    }
}

TEST_F(CapiProviders, ContainerEnumerationGivesOneDomainInNameOrder) {
    // Created out of order and under three provider types that share one domain. The listing is
    // therefore expected to sort by itself and to show containers made through the other types.
    makeContainer(81, "Zeta");
    makeContainer(75, "Альфа");
    makeContainer(80, "beta");
    makeContainer(80, "Omega", "keyspec=2");
    const HCRYPTPROV signalCom =
        acquire("", "Signal-COM GOST R 34.10-2012 (256) Cryptographic Provider", 80, 0xF0000040);
    DWORD size = 0;
    // The Signal-COM provider also has type 80, but it belongs to another domain and sees none of
    // these containers. An empty list gives the end-of-list error on the very first query.
    EXPECT_FALSE(capi().CryptGetProvParam(signalCom, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST));
    EXPECT_EQ(capi().GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(capi().CryptReleaseContext(signalCom, 0));

    const HCRYPTPROV context = acquire("", kCryptoPro2001, 75, 0xF0000040);
    ASSERT_NE(context, 0u);
    for (DWORD unique : {0u, CRYPT_UNIQUE}) {
        ASSERT_TRUE(capi().CryptGetProvParam(context, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST | unique));
        // The size query answers for the longest name, so one buffer serves the whole enumeration.
        // Plain names are measured after conversion to CP1251: the Cyrillic name has five bytes
        // there, as many as Omega, giving 6 with the NUL. Unique names are not converted, so the
        // Cyrillic one is the longest.
        const std::string longest = unique ? "\\\\.\\STANDIN\\Альфа" : "Omega";
        EXPECT_EQ(size, longest.size() + 1);
        Bytes buffer(size);
        std::vector<std::string> names;
        DWORD flags = CRYPT_FIRST | unique;
        for (;;) {
            DWORD length = static_cast<DWORD>(buffer.size());
            if (!capi().CryptGetProvParam(context, PP_ENUMCONTAINERS, buffer.data(), &length, flags)) {
                EXPECT_EQ(capi().GetLastError(), ERROR_NO_MORE_ITEMS);
                break;
            }
            names.emplace_back(reinterpret_cast<const char*>(buffer.data()));
            // Only the first read may carry CRYPT_FIRST, since repeating it would restart the list
            // and the loop would not end. The unique flag has to be kept on each step to go on
            // getting the same kind of name.
            flags = CRYPT_NEXT | unique;
        }
        if (unique) {
            // The order follows byte values: capitals come before small letters, so Zeta precedes
            // beta, and the Cyrillic name comes last.
            EXPECT_EQ(names, (std::vector<std::string>{"\\\\.\\STANDIN\\Omega", "\\\\.\\STANDIN\\Zeta",
                                                       "\\\\.\\STANDIN\\beta", "\\\\.\\STANDIN\\Альфа"}));
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"Omega", "Zeta", "beta", "\xC0\xEB\xFC\xF4\xE0"}));
        }
    }
    // A short buffer reports the size and keeps the cursor.
    DWORD length = 3;
    Bytes small(3);
    ASSERT_TRUE(capi().CryptGetProvParam(context, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST));
    EXPECT_FALSE(capi().CryptGetProvParam(context, PP_ENUMCONTAINERS, small.data(), &length, CRYPT_FIRST));
    EXPECT_EQ(capi().GetLastError(), ERROR_MORE_DATA);
    Bytes buffer(size);
    length = size;
    // The failed read above did not use up its entry, so CRYPT_NEXT still delivers Omega, the
    // first name. Had the cursor moved, this would be Zeta and a caller growing its buffer would
    // lose a container.
    ASSERT_TRUE(capi().CryptGetProvParam(context, PP_ENUMCONTAINERS, buffer.data(), &length, CRYPT_NEXT));
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "Omega");
    EXPECT_FALSE(capi().CryptGetProvParam(context, PP_ENUMCONTAINERS, nullptr, &size, 4));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_FLAGS);
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
}

TEST_F(CapiProviders, ReferencesShareOneHandleUntilTheLastRelease) {
    const HCRYPTPROV context = acquire("", "", 80, 0xF0000040);
    ASSERT_NE(context, 0u);
    // The count goes from one to two here. The refused AddRef and the refused release below must
    // leave it at two: the first good release then leaves a working context, and the second one
    // ends it.
    EXPECT_TRUE(capi().CryptContextAddRef(context, nullptr, 0));
    DWORD reserved = 0;
    EXPECT_FALSE(capi().CryptContextAddRef(context, &reserved, 0));
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    EXPECT_FALSE(capi().CryptReleaseContext(context, 1));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_FLAGS);
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
    EXPECT_EQ(dword(provParam(context, PP_PROVTYPE)), 80u);
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
    DWORD size = 0;
    // The released handle is recognised as unknown and gives a plain error, both for a query and
    // for another release.
    EXPECT_FALSE(capi().CryptGetProvParam(context, PP_PROVTYPE, nullptr, &size, 0));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_UID);
    EXPECT_FALSE(capi().CryptReleaseContext(context, 0));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_UID);
    const HCRYPTPROV next = acquire("", "", 80, 0xF0000040);
    EXPECT_GT(next, context) << "handles are never reused";
    EXPECT_TRUE(capi().CryptReleaseContext(next, 0));
}

TEST_F(CapiProviders, PinPresentationUnlocksOnlyWithTheRightPin) {
    makeContainer(80, "Locked", "pin=1234");
    makeContainer(80, "Open");
    const HCRYPTPROV locked = acquire("Locked", kCryptoPro2012, 80, 0);
    ASSERT_NE(locked, 0u);
    std::string wrong = "1235";
    std::string right = "1234";
    // Both flag values give the same answer, for the wrong PIN here and for the right one further
    // down.
    for (DWORD flags : {0u, 1u}) {
        EXPECT_FALSE(
            capi().CryptSetProvParam(locked, PP_KEYEXCHANGE_PIN, reinterpret_cast<BYTE*>(wrong.data()), flags));
        EXPECT_EQ(capi().GetLastError(), SCARD_W_WRONG_CHV);
    }
    HCRYPTKEY key = 0;
    // Key generation serves as the probe for the locked state. It fails after the wrong PINs and
    // succeeds with the same arguments once the right one has been given.
    EXPECT_FALSE(capi().CryptGenKey(locked, AT_SIGNATURE, 0, &key));
    EXPECT_EQ(capi().GetLastError(), SCARD_W_CARD_NOT_AUTHENTICATED);
    for (DWORD flags : {0u, 1u}) {
        EXPECT_TRUE(capi().CryptSetProvParam(locked, PP_KEYEXCHANGE_PIN, reinterpret_cast<BYTE*>(right.data()), flags));
    }
    EXPECT_TRUE(capi().CryptGenKey(locked, AT_SIGNATURE, 0, &key));
    EXPECT_TRUE(capi().CryptDestroyKey(key));
    EXPECT_TRUE(capi().CryptReleaseContext(locked, 0));

    const HCRYPTPROV open = acquire("Open", kCryptoPro2012, 80, 0);
    // A container without a PIN accepts whatever is presented, here the value that was wrong for
    // the locked one. A null PIN is still an argument error.
    EXPECT_TRUE(capi().CryptSetProvParam(open, PP_SIGNATURE_PIN, reinterpret_cast<BYTE*>(wrong.data()), 0));
    EXPECT_FALSE(capi().CryptSetProvParam(open, PP_KEYEXCHANGE_PIN, nullptr, 0));
    EXPECT_EQ(capi().GetLastError(), E_INVALIDARG);
    EXPECT_TRUE(capi().CryptReleaseContext(open, 0));

    const HCRYPTPROV verification = acquire("", "", 80, 0xF0000040);
    EXPECT_FALSE(capi().CryptSetProvParam(verification, PP_KEYEXCHANGE_PIN, reinterpret_cast<BYTE*>(right.data()), 0));
    EXPECT_EQ(capi().GetLastError(), NTE_BAD_KEYSET);
    EXPECT_TRUE(capi().CryptReleaseContext(verification, 0));
}

TEST_F(CapiProviders, NewKeysetTakesTheConfiguredPinAndStartsUnlocked) {
    controlOk("new-container-pin pin=4321");
    const HCRYPTPROV created = acquire("Fresh", kCryptoPro2012, 80, 8);
    ASSERT_NE(created, 0u);
    HCRYPTKEY key = 0;
    // The context that created the container may use it at once, without presenting the PIN. The
    // reopened context below must present it first, so the unlocked state belongs to the context
    // and not to the container.
    EXPECT_TRUE(capi().CryptGenKey(created, AT_KEYEXCHANGE, 0, &key));
    EXPECT_TRUE(capi().CryptDestroyKey(key));
    EXPECT_TRUE(capi().CryptReleaseContext(created, 0));
    // The configured PIN is 4321, so the 1 in this line is not the PIN itself.
    EXPECT_NE(controlOk("container.info type=80 name=Fresh").find("pin=1\n"), std::string::npos);

    const HCRYPTPROV reopened = acquire("Fresh", kCryptoPro2012, 80, 0);
    EXPECT_FALSE(capi().CryptGenKey(reopened, AT_KEYEXCHANGE, 0, &key));
    EXPECT_EQ(capi().GetLastError(), SCARD_W_CARD_NOT_AUTHENTICATED);
    EXPECT_TRUE(capi().CryptReleaseContext(reopened, 0));
    // The key file must open in openssl with the PIN as its password. This shows that the PIN
    // really encrypts the stored key and is not just a value compared at run time.
    const ToolRun decrypted = openssl({"pkcs8", "-inform", "DER", "-passin", "pass:4321", "-in",
                                       (containerFolder("cryptopro", "Fresh") / "key1.p8").string()});
    EXPECT_EQ(decrypted.exitCode, 0) << decrypted.err;
}

TEST_F(CapiProviders, ParameterSetsMustBelongToTheProvidersFamily) {
    struct SetCase {
        DWORD type;
        const char* oid;
        bool accepted;
    };
    // Having a valid form is not enough: an identifier accepted for one type can be refused for
    // another, as 1.2.643.2.2.36.0 is taken by type 75 and refused by types 81 and 24. Text that
    // is no identifier gives the same NTE_BAD_DATA.
    const std::vector<SetCase> cases = {
        {75, "1.2.643.2.2.36.0", true},    {75, "1.2.643.7.1.2.1.1.1", false}, {80, "1.2.643.2.2.35.1", true},
        {80, "1.2.643.7.1.2.1.1.4", true}, {80, "1.2.643.7.1.2.1.2.1", false}, {81, "1.2.643.7.1.2.1.2.3", true},
        {81, "1.2.643.2.2.36.0", false},   {24, "1.2.643.2.2.36.0", false},    {80, "garbage", false},
    };
    for (const SetCase& c : cases) {
        const HCRYPTPROV context = acquire("", "", c.type, 0xF0000040);
        // The call takes a pointer to writable bytes, so the literal is copied into a string of
        // its own.
        std::string oid = c.oid;
        EXPECT_EQ(capi().CryptSetProvParam(context, PP_KEY_PARAMSET_OID, reinterpret_cast<BYTE*>(oid.data()), 0),
                  c.accepted ? 1 : 0)
            << c.type << " " << c.oid;
        if (!c.accepted) {
            EXPECT_EQ(capi().GetLastError(), NTE_BAD_DATA);
        }
        EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
    }
}

}  // namespace
}  // namespace korvo::plugin::capi_test
