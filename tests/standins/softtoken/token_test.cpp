// Initialisation, slots, token information and sessions, read through the function list as the product reads them.
#include "softtoken_fixture.h"

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace softtoken_test {
namespace {

// PKCS#11 text fields have a fixed width and no closing NUL, so the size is passed in. The padding
// stays in the result, and the tests compare it too.
std::string field(const unsigned char* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

using SoftToken = SoftTokenTest;

TEST_F(SoftToken, InitialisationReadsTheRootItIsGiven) {
    // Gives the provisioned root its one slot, which tells it apart from the unset case with none.
    root().addToken(neutralToken());
    const fs::path file = work("plain-file");
    writeWork("plain-file", bytesOf("x"));
    const fs::path shared = work("shared");
    // The mode is set separately because the usual umask takes the group's write permission from a
    // new folder.
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 0770);
    struct Case {
        const char* what;
        // Empty means that the variable is removed, which differs from naming a folder that is
        // missing.
        std::optional<std::string> root;
        CK_RV rv;
        // Compared only where initialisation succeeds.
        CK_ULONG slots;
    };
    const Case cases[] = {
        {"unset: no slots", std::nullopt, CKR_OK, 0},
        {"missing folder", work("missing").string(), CKR_GENERAL_ERROR, 0},
        {"a file", file.string(), CKR_GENERAL_ERROR, 0},
        {"writable by the group", shared.string(), CKR_GENERAL_ERROR, 0},
        {"the provisioned root", root().folder().string(), CKR_OK, 1},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        p11().C_Finalize(nullptr);  // not initialised after a refused root
        each.root ? ::setenv("SOFTTOKEN_DIR", each.root->c_str(), 1) : ::unsetenv("SOFTTOKEN_DIR");
        EXPECT_EQ(p11().C_Initialize(nullptr), each.rv);
        // No case expects 99, so a call that answers CKR_OK without setting the count is noticed.
        CK_ULONG count = 99;
        // A refused root must leave the library uninitialised, not running without slots.
        EXPECT_EQ(p11().C_GetSlotList(CK_FALSE, nullptr, &count),
                  each.rv == CKR_OK ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED);
        if (each.rv == CKR_OK) {
            EXPECT_EQ(count, each.slots);
        }
    }
    ::setenv("SOFTTOKEN_DIR", root().folder().c_str(), 1);
    // The root stays the one read at initialisation until C_Finalize.
    ::setenv("SOFTTOKEN_DIR", work("missing").c_str(), 1);
    // The last case left the library running on the provisioned root. The second call is refused,
    // and the count of 1 below shows that the missing folder was not taken up.
    EXPECT_EQ(p11().C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    CK_ULONG count = 0;
    EXPECT_EQ(p11().C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    ::setenv("SOFTTOKEN_DIR", root().folder().c_str(), 1);
}

TEST_F(SoftToken, InitialisationArgumentsAndFinalisation) {
    CK_C_INITIALIZE_ARGS args{};
    // SetUp has already initialised the library, so good arguments get as far as the state check.
    EXPECT_EQ(p11().C_Initialize(&args), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    int reserved = 0;
    args.pReserved = &reserved;
    // The arguments are checked before the state: the same call now complains of pReserved
    // although the library is still initialised.
    EXPECT_EQ(p11().C_Initialize(&args), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11().C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    // Succeeds only because the refused C_Finalize above left the library initialised.
    ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(p11().C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_INFO info{};
    EXPECT_EQ(p11().C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    // Mutex callbacks are accepted (and not needed): the library locks with the system's primitives.
    args.pReserved = nullptr;
    args.flags = CKF_OS_LOCKING_OK;
    EXPECT_EQ(p11().C_Initialize(&args), CKR_OK);
    EXPECT_EQ(p11().C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 40);
    // "softtoken" has 9 characters, so 23 blanks fill the field of 32.
    EXPECT_EQ(field(info.manufacturerID, 32), "softtoken" + std::string(23, ' '));
}

TEST_F(SoftToken, ListsSlotsWithTheLengthConvention) {
    // Added out of order on purpose: the list must come back as 2, 4, 7.
    for (const CK_SLOT_ID slot : {7ul, 2ul, 4ul}) {
        root().addToken(neutralToken(slot));
    }
    // Takes the token and leaves the slot, so slot 4 counts under CK_FALSE and drops out under
    // CK_TRUE.
    root().removeToken(4);
    CK_ULONG count = 0;
    ASSERT_EQ(p11().C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    ASSERT_EQ(count, 3u);
    // No slot here is numbered 99, so an element that still holds it was not written.
    CK_SLOT_ID slots[4] = {99, 99, 99, 99};
    // On input the count is the room in the buffer. Two is too little for three slots, and the
    // call puts the needed 3 in its place.
    count = 2;
    EXPECT_EQ(p11().C_GetSlotList(CK_FALSE, slots, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(slots[0], 99u) << "nothing written into a short buffer";
    count = 4;
    ASSERT_EQ(p11().C_GetSlotList(CK_FALSE, slots, &count), CKR_OK);
    EXPECT_EQ(std::vector<CK_SLOT_ID>(slots, slots + count), (std::vector<CK_SLOT_ID>{2, 4, 7}));
    // The buffer has room for four, but only the three reported elements may change.
    EXPECT_EQ(slots[3], 99u);
    count = 4;
    ASSERT_EQ(p11().C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    EXPECT_EQ(std::vector<CK_SLOT_ID>(slots, slots + count), (std::vector<CK_SLOT_ID>{2, 7}));
    EXPECT_EQ(p11().C_GetSlotList(CK_TRUE, slots, nullptr), CKR_ARGUMENTS_BAD);

    CK_SLOT_INFO info{};
    ASSERT_EQ(p11().C_GetSlotInfo(4, &info), CKR_OK);
    EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    ASSERT_EQ(p11().C_GetSlotInfo(7, &info), CKR_OK);
    EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | CKF_TOKEN_PRESENT);
    // Slot 5 was not provisioned, unlike slot 4, which answers even without its token.
    EXPECT_EQ(p11().C_GetSlotInfo(5, &info), CKR_SLOT_ID_INVALID);
}

TEST_F(SoftToken, TokenInformationCarriesTheProvisionedTexts) {
    admin::TokenSpec token = neutralToken(1);
    token.label = "Токен Иванова";
    token.model = "Rutoken ECP 3.0";
    token.serial = "0A1B2C3D";
    token.manufacturer = "Aktiv Co.";
    token.hardware = {3, 1};
    token.firmware = {4, 10};
    root().addToken(token);
    admin::TokenSpec noPin = neutralToken(2);
    // A token without a user PIN must not report CKF_USER_PIN_INITIALIZED, which is checked
    // further down.
    noPin.pin.reset();
    // The prefix gives the serial as raw bytes: 0x31 0x32 is "12", which the token information
    // pads with 14 blanks.
    noPin.serial = "hex:3132";
    root().addToken(noPin);

    CK_TOKEN_INFO info = tokenInfo(1);
    // CP1251 of the label, blank-padded: never NUL.
    const std::string cp1251 = "\xD2\xEE\xEA\xE5\xED \xC8\xE2\xE0\xED\xEE\xE2\xE0";
    // The label's 13 characters take 13 bytes in CP1251, leaving 19 blanks. In UTF-8 they would
    // take 25 bytes.
    EXPECT_EQ(field(info.label, 32), cp1251 + std::string(32 - cp1251.size(), ' '));
    EXPECT_EQ(field(info.manufacturerID, 32), "Aktiv Co." + std::string(23, ' '));
    EXPECT_EQ(field(info.model, 16), "Rutoken ECP 3.0 ");
    EXPECT_EQ(field(info.serialNumber, 16), "0A1B2C3D        ");
    // The time is blank, in keeping with the flags below, which do not include CKF_CLOCK_ON_TOKEN.
    EXPECT_EQ(field(info.utcTime, 16), std::string(16, ' '));
    EXPECT_EQ(info.hardwareVersion.major, 3);
    EXPECT_EQ(info.hardwareVersion.minor, 1);
    EXPECT_EQ(info.firmwareVersion.major, 4);
    EXPECT_EQ(info.firmwareVersion.minor, 10);
    // An exact comparison, so an extra flag fails as well as a missing one.
    EXPECT_EQ(info.flags, CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED);
    EXPECT_EQ(info.ulMaxSessionCount, CK_EFFECTIVELY_INFINITE);
    EXPECT_EQ(info.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulFreePrivateMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulMinPinLen, 4u);
    EXPECT_EQ(info.ulMaxPinLen, 32u);

    info = tokenInfo(2);
    EXPECT_EQ(field(info.serialNumber, 16), "12" + std::string(14, ' '));
    EXPECT_EQ(info.flags & CKF_USER_PIN_INITIALIZED, 0u);

    root().removeToken(2);
    // Slot 2 is still known after its token is gone, so the answer differs from that for slot 9,
    // which does not exist.
    EXPECT_EQ(p11().C_GetTokenInfo(2, &info), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(p11().C_GetTokenInfo(9, &info), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(p11().C_GetTokenInfo(1, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(SoftToken, MechanismsAreTheTokensListInItsOrder) {
    root().addToken(neutralToken(0));
    admin::TokenSpec listed = neutralToken(1);
    // Neither ascending nor in the default order, so a library that sorted or filtered the list
    // would fail.
    listed.mechanisms = std::vector<CK_MECHANISM_TYPE>{CKM_SHA256, 0x1202, softtoken::gost::CKM_GOSTR3411_2012_512};
    root().addToken(listed);

    CK_ULONG count = 0;
    ASSERT_EQ(p11().C_GetMechanismList(0, nullptr, &count), CKR_OK);
    std::vector<CK_MECHANISM_TYPE> mechanisms(count);
    ASSERT_EQ(p11().C_GetMechanismList(0, mechanisms.data(), &count), CKR_OK);
    // What a token offers when its specification names no mechanisms.
    EXPECT_EQ(mechanisms, (std::vector<CK_MECHANISM_TYPE>{0x1200, 0x1201, 0x1210, 0xD4321005, 0xD4321006, 0xD4321012,
                                                          0xD4321013, 0x250}));
    // The count goes in as the buffer's capacity, so it has to be set again after the call for
    // slot 0, which left 8 in it.
    count = 3;
    mechanisms.assign(3, 0);
    ASSERT_EQ(p11().C_GetMechanismList(1, mechanisms.data(), &count), CKR_OK);
    EXPECT_EQ(mechanisms, (std::vector<CK_MECHANISM_TYPE>{0x250, 0x1202, 0xD4321013}));

    struct Case {
        CK_SLOT_ID slot;
        CK_MECHANISM_TYPE mechanism;
        CK_RV rv;
        CK_MECHANISM_INFO info;
    };
    // Key mechanisms state their key size in bits, digests state 0. SHA-256 (0x250) is the one
    // digest here without CKF_HW.
    const Case cases[] = {
        {0, 0x1200, CKR_OK, {256, 256, CKF_HW | CKF_GENERATE_KEY_PAIR}},
        {0, 0x1201, CKR_OK, {256, 256, CKF_HW | CKF_SIGN}},
        {0, 0x1210, CKR_OK, {0, 0, CKF_HW | CKF_DIGEST}},
        {0, 0xD4321005, CKR_OK, {512, 512, CKF_HW | CKF_GENERATE_KEY_PAIR}},
        {0, 0xD4321006, CKR_OK, {512, 512, CKF_HW | CKF_SIGN}},
        {0, 0xD4321012, CKR_OK, {0, 0, CKF_HW | CKF_DIGEST}},
        {0, 0x250, CKR_OK, {0, 0, CKF_DIGEST}},
        {1, 0x1202, CKR_OK, {0, 0, 0}},  // listed only
        {1, 0x1201, CKR_MECHANISM_INVALID, {}},
        {3, 0x1201, CKR_SLOT_ID_INVALID, {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.mechanism);
        // Zeroed for each case: the refused rows expect zeros, so the checks below also show that
        // a failed call leaves the structure alone.
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(p11().C_GetMechanismInfo(each.slot, each.mechanism, &info), each.rv);
        EXPECT_EQ(info.ulMinKeySize, each.info.ulMinKeySize);
        EXPECT_EQ(info.ulMaxKeySize, each.info.ulMaxKeySize);
        EXPECT_EQ(info.flags, each.info.flags);
    }
}

TEST_F(SoftToken, SessionsHaveGrowingHandlesAndCountOnTheirToken) {
    root().addToken(neutralToken(0));
    CK_SESSION_HANDLE session = 0;
    // Refused because CKF_SERIAL_SESSION is missing, which PKCS#11 requires in every call.
    EXPECT_EQ(p11().C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &session), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(p11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11().C_OpenSession(5, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_SLOT_ID_INVALID);

    const CK_SESSION_HANDLE first = openSession(0, true);
    const CK_SESSION_HANDLE second = openSession(0, false);
    // 0 is CK_INVALID_HANDLE and must not be given to a session.
    EXPECT_GE(first, 1u);
    EXPECT_GT(second, first);
    CK_TOKEN_INFO info = tokenInfo();
    EXPECT_EQ(info.ulSessionCount, 2u);
    // Both sessions count in the total, but only the first was opened for writing.
    EXPECT_EQ(info.ulRwSessionCount, 1u);

    CK_SESSION_INFO state{};
    ASSERT_EQ(p11().C_GetSessionInfo(second, &state), CKR_OK);
    EXPECT_EQ(state.slotID, 0u);
    // Read-only because CKF_RW_SESSION was not given, public because nobody has logged in.
    EXPECT_EQ(state.state, CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(state.flags, CKF_SERIAL_SESSION);

    EXPECT_EQ(p11().C_CloseSession(first), CKR_OK);
    EXPECT_EQ(p11().C_CloseSession(first), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11().C_CloseSession(0), CKR_SESSION_HANDLE_INVALID);
    // A closed handle is never given out again.
    const CK_SESSION_HANDLE third = openSession(0, true);
    // Compared with the second handle and not the first, so reusing the closed one would fail
    // here.
    EXPECT_GT(third, second);

    // Closes the second and third sessions together; the second handle must then be as invalid as
    // one closed singly.
    EXPECT_EQ(p11().C_CloseAllSessions(0), CKR_OK);
    EXPECT_EQ(tokenInfo().ulSessionCount, 0u);
    EXPECT_EQ(p11().C_GetSessionInfo(second, &state), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11().C_CloseAllSessions(3), CKR_SLOT_ID_INVALID);
}

TEST_F(SoftToken, FunctionsItDoesNotOfferAnswerNotSupported) {
    root().addToken(neutralToken());
    const CK_SESSION_HANDLE session = openSession();
    CK_BYTE data[32] = {};
    EXPECT_EQ(p11().C_SignUpdate(session, data, sizeof data), CKR_FUNCTION_NOT_SUPPORTED);
    // The null mechanism does not change the answer: the refusal comes before the arguments are
    // looked at. C_InitToken below likewise gets null pointers.
    EXPECT_EQ(p11().C_VerifyInit(session, nullptr, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p11().C_SeedRandom(session, data, sizeof data), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p11().C_InitToken(0, nullptr, 0, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    // Every entry of the list is filled.
    const auto* entries = reinterpret_cast<void* const*>(&p11().C_Initialize);
    // The structure starts with a version and holds only function pointers after it. Subtracting
    // the offset of C_Initialize leaves the pointers, which are then walked as an array.
    const std::size_t count = (sizeof(CK_FUNCTION_LIST) - offsetof(CK_FUNCTION_LIST, C_Initialize)) / sizeof(void*);
    for (std::size_t index = 0; index < count; ++index) {
        EXPECT_NE(entries[index], nullptr) << "entry " << index;
    }
    CK_BYTE random[16] = {};
    EXPECT_EQ(p11().C_GenerateRandom(session, random, sizeof random), CKR_OK);
    // Sixteen random bytes are all zero by chance once in 2^128, so zeros here mean that the
    // buffer was not filled.
    EXPECT_NE(Bytes(random, random + 16), Bytes(16, 0));
}

}  // namespace
}  // namespace softtoken_test
