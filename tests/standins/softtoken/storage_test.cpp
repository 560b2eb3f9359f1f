// The storage root: private modes whatever the umask, no link followed, no half-written state after a failed write.
#include "softtoken_fixture.h"

#include <shared/file_io.h>
#include <testsupport/deep_json.h>
#include <testsupport/files.h>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

namespace softtoken_test {
namespace {

namespace io = korvo::plugin::io;
using Storage = SoftTokenTest;

// Restores the process's umask when it leaves.
class ScopedUmask {
public:
    // umask() returns the mask it replaces, so one call both sets the new one and saves the old.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

mode_t modeOf(const fs::path& path) {
    // Zeroed first, so if lstat fails the mode reads as 0, which matches neither 0700 nor 0600.
    // lstat also reports on a link itself and not on its target.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // Keeps the setuid, setgid and sticky bits beside the nine permission bits, so a stray one
    // fails the comparison too.
    return info.st_mode & 07777;
}

TEST_F(Storage, FoldersAre0700AndFiles0600WhateverTheUmask) {
    // A mask of 0 takes nothing away: a file created with 0666 would stay 0666, so the modes must
    // come from the code that creates the files.
    const ScopedUmask open(0);
    root().addToken(neutralToken(0));
    const KeyFiles files = makeKey("owner", "gost2012_256", "A");
    root().importKey(0, files.key, "owner", "");
    root().importCertificate(0, files.certificate, "owner", "");
    // Nothing here calls C_Sign. The fault is added for the file it leaves in the root.
    root().addFault("C_Sign rv=0x30 count=1");
    root().setCallLog(true);
    root().removeToken(0);
    root().insertToken(0);
    // Writes by the library itself: a try counted, a new object.
    const CK_SESSION_HANDLE session = openSession();
    EXPECT_EQ(login(session, "wrong-pin"), CKR_PIN_INCORRECT);
    ASSERT_EQ(login(session, userPin), CKR_OK);
    Template certificate;
    certificate.ulong(CKA_CLASS, CKO_CERTIFICATE).ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).flag(CKA_TOKEN, true);
    certificate.bytes(CKA_VALUE, bytesOf("der"));
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(p11().C_CreateObject(session, certificate.data(), certificate.size(), &object), CKR_OK);

    std::size_t files_ = 0;
    // The iterator visits what is inside the root but not the root itself, which is checked after
    // the loop.
    for (fs::recursive_directory_iterator entry(root().folder()), end; entry != end; ++entry) {
        const fs::path path = entry->path();
        if (fs::is_directory(fs::symlink_status(path))) {
            EXPECT_EQ(modeOf(path), 0700u) << path;
        } else {
            EXPECT_EQ(modeOf(path), 0600u) << path;
            ++files_;
        }
    }
    EXPECT_EQ(modeOf(root().folder()), 0700u);
    // Without a lower bound the loop would also pass on a root that holds no files.
    EXPECT_GE(files_, 6u) << "lock, faults, log, token and three objects";
}

TEST_F(Storage, NothingInsideTheRootIsOpenedThroughALink) {
    root().addToken(neutralToken(0));
    const CK_OBJECT_HANDLE object = root().addObject(0, {"CKA_CLASS=ulong:0", "CKA_TOKEN=true", "CKA_LABEL=plain"});
    const fs::path outside = work("outside.json");
    writeWork("outside.json", bytesOf("untouched"));
    // An object is stored as <slot>/objects/<handle>.json, so its handle gives the path.
    const fs::path objectFile = root().folder() / "0" / "objects" / (std::to_string(object) + ".json");
    fs::remove(objectFile);
    fs::create_symlink(outside, objectFile);
    // A linked slot folder is no slot.
    fs::create_directory_symlink(root().folder() / "0", root().folder() / "5");

    CK_ULONG count = 0;
    ASSERT_EQ(p11().C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    // Slot 0 alone is counted; the link named 5 leads to a valid slot folder and still adds
    // nothing.
    EXPECT_EQ(count, 1u);
    const CK_SESSION_HANDLE session = openSession();
    CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
    // The file is there but is a link, so the answer is a device error and not an invalid handle.
    EXPECT_EQ(p11().C_GetAttributeValue(session, object, &label, 1), CKR_DEVICE_ERROR);

    // A write replaces a link planted where the next object will be stored; it never writes through it.
    const fs::path planted = root().folder() / "0" / "objects" / (std::to_string(object + 1) + ".json");
    fs::create_symlink(outside, planted);
    Template data;
    data.ulong(CKA_CLASS, CKO_DATA).flag(CKA_TOKEN, true).text(CKA_LABEL, "written");
    CK_OBJECT_HANDLE created = 0;
    ASSERT_EQ(p11().C_CreateObject(session, data.data(), data.size(), &created), CKR_OK);
    // Shows that the link was planted at the right name; with another handle the checks below
    // would prove nothing.
    EXPECT_EQ(created, object + 1);
    // symlink_status looks at the entry itself, so this fails if the link is still in place, even
    // one that leads to a good file.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(planted)));
    EXPECT_EQ(attribute(session, created, CKA_LABEL), bytesOf("written"));
    EXPECT_EQ(korvo::plugin::testsupport::readFile(outside), "untouched");
}

TEST_F(Storage, AFailedWriteLeavesWhatWasStoredWhole) {
    root().addToken(neutralToken(0));
    const CK_OBJECT_HANDLE kept = root().addObject(0, {"CKA_CLASS=ulong:0", "CKA_TOKEN=true", "CKA_LABEL=kept"});
    // The listing serves as a snapshot: each failed round must leave exactly this text.
    const std::string listed = root().list(0);
    // Generating a pair writes the token record, then the public and the private object: fail each write in turn.
    for (std::size_t failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        {
            // The inner scope ends the fault before list() runs and before the next round sets its
            // own.
            const io::ScopedWriteFault fault(io::WriteFault{failing, ENOSPC, 0});
            EXPECT_THROW(root().generate(0, "1.2.643.7.1.2.1.1.1", "pair"), admin::Error);
        }
        EXPECT_EQ(root().list(0), listed) << "no half pair, the old object intact";
    }
    const CK_SESSION_HANDLE session = openSession();
    EXPECT_EQ(attribute(session, kept, CKA_LABEL), bytesOf("kept"));
    EXPECT_EQ(login(session, userPin), CKR_OK) << "the token record still reads";
    // Handles a failed write took are never given again.
    const admin::KeyPairHandles pair = root().generate(0, "1.2.643.7.1.2.1.1.1", "pair");
    // If the failed rounds had given their handles back, the new pair would take kept + 1 and kept
    // + 2.
    EXPECT_GT(pair.publicKey, kept + 2);
    // Counts the public and the private key. The private one is visible because the session was
    // logged in above.
    EXPECT_EQ(find(session, Template().text(CKA_ID, "pair")).size(), 2u);
}

TEST_F(Storage, MalformedFilesGiveDeviceErrorsNotCrashes) {
    root().addToken(neutralToken(0));
    const CK_OBJECT_HANDLE object = root().addObject(0, {"CKA_CLASS=ulong:0", "CKA_TOKEN=true"});
    // Opened while both files are still whole, so that only the calls in the loop meet bad
    // content.
    const CK_SESSION_HANDLE session = openSession();
    const fs::path objectFile = root().folder() / "0" / "objects" / (std::to_string(object) + ".json");
    const fs::path tokenFile = root().folder() / "0" / "token.json";
    const std::string token = korvo::plugin::testsupport::readFile(tokenFile);
    // In turn: an unclosed object, an array in place of an object, a value that is not hex, a
    // negative type, and 100000 open brackets to exhaust a recursive parser.
    std::vector<std::string> contents = {"{", "[]", "{\"attributes\":[{\"type\":0,\"value\":\"zz\"}]}",
                                         "{\"attributes\":[{\"type\":-1,\"value\":\"00\"}]}", std::string(100000, '[')};
    // Nested deeper than any stack, whatever the shape.
    for (const auto& deep : korvo::plugin::testsupport::deepJsonTexts()) {
        contents.push_back(deep.text);
    }
    for (const std::string& content : contents) {
        // Only the first 40 characters, since some of the texts are very long.
        SCOPED_TRACE(content.substr(0, 40));
        korvo::plugin::testsupport::writeFile(objectFile, content);
        CK_ATTRIBUTE entry{CKA_CLASS, nullptr, 0};
        EXPECT_EQ(p11().C_GetAttributeValue(session, object, &entry, 1), CKR_DEVICE_ERROR);
        korvo::plugin::testsupport::writeFile(tokenFile, content);
        CK_TOKEN_INFO info{};
        EXPECT_EQ(p11().C_GetTokenInfo(0, &info), CKR_DEVICE_ERROR);
        // The token record is put back so that the next round's object read fails on the object
        // file alone. The object file needs no repair, as each round overwrites it.
        korvo::plugin::testsupport::writeFile(tokenFile, token);
    }
}

}  // namespace
}  // namespace softtoken_test
