#pragma once

#include "softtoken/admin.h"
#include "softtoken/gost_pkcs11.h"

#include <testsupport/child_process.h>
#include <testsupport/openssl_tool.h>
#include <testsupport/temp_dir.h>

#include <gtest/gtest.h>
#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>
#include <vector>

namespace softtoken_test {

namespace fs = boost::filesystem;
namespace admin = softtoken::admin;
using Bytes = std::vector<unsigned char>;

// The soft token as a token module loads it: dlopen once per process, then its function list.
CK_FUNCTION_LIST& p11();
// The process's storage root: made (0700) and named in SOFTTOKEN_DIR before the library first initialises.
const admin::Root& root();

// A finished run of a program: exit code (-1 when it did not exit normally) and its two output streams.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const korvo::plugin::testsupport::EnvironmentChanges& environment = {});
// pkcs11-tool --module libsofttoken.so with the arguments, the independent client; this build's sanitizer runtimes
// are preloaded so that the library loads into it.
ProgramRun pkcs11Tool(const std::vector<std::string>& args);
// The sanitizer runtimes mapped into this process, joined for LD_PRELOAD: a library built with them loads into a
// program built without them only where they come first.
std::string sanitizerRuntimes();
// The softtoken-admin program on the process's root.
ProgramRun adminTool(const std::vector<std::string>& args);
// OpenSSL's command line with the gost engine, in the folder.
korvo::plugin::testsupport::OpensslRun openssl(const std::vector<std::string>& args, const fs::path& folder);

// A template whose values live as long as it does; copies carry their own values.
class Template {
public:
    Template& bytes(CK_ATTRIBUTE_TYPE type, const Bytes& value);
    Template& text(CK_ATTRIBUTE_TYPE type, const std::string& value);
    Template& ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    Template& flag(CK_ATTRIBUTE_TYPE type, bool value);
    // An entry exactly as given, for malformed ones.
    Template& raw(CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG length);
    // The entries, pointing into this object's values.
    CK_ATTRIBUTE* data();
    CK_ULONG size() const { return items_.size(); }

private:
    struct Item {
        CK_ATTRIBUTE_TYPE type;
        std::optional<Bytes> owned;  // otherwise the raw pointer and length
        void* value;
        CK_ULONG length;
    };
    std::vector<Item> items_;
    std::vector<CK_ATTRIBUTE> entries_;
};

Bytes bytesOf(const std::string& text);
Bytes bytesOf(const softtoken::gost::DerOid& oid);
std::string hexOf(const Bytes& bytes);
Bytes reversed(Bytes bytes);

// A GOST key and its self-signed certificate (key usage digitalSignature), made by OpenSSL's command line.
struct KeyFiles {
    fs::path key;
    fs::path certificate;
};

// Each test starts on an empty root with a freshly initialised library and a work folder of its own.
class SoftTokenTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Slot 0, "Test token", "Rutoken ECP", serial "00000001", PINs "12345678" (user) and "87654321" (SO).
    static admin::TokenSpec neutralToken(CK_SLOT_ID slot = 0);
    // The slot's token taken out and another one (serial "99999999") put in its place.
    static void replaceToken(CK_SLOT_ID slot);
    static constexpr const char* userPin = "12345678";
    static constexpr const char* soPin = "87654321";

    CK_SESSION_HANDLE openSession(CK_SLOT_ID slot = 0, bool readWrite = true);
    CK_RV login(CK_SESSION_HANDLE session, const std::string& pin, CK_USER_TYPE user = CKU_USER);
    CK_TOKEN_INFO tokenInfo(CK_SLOT_ID slot = 0);
    // All handles of one search.
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, Template query);
    // One attribute read as the product reads it: length call, then value call; the first failure in *rv.
    Bytes attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_RV* rv = nullptr);
    // Slot events until CKR_NO_EVENT, in order.
    std::vector<CK_SLOT_ID> events();
    std::vector<std::string> callLog() const;

    fs::path work(const std::string& name) const { return work_.path() / name; }
    void writeWork(const std::string& name, const Bytes& bytes) const;
    Bytes readWork(const std::string& name) const;
    // A key of the algorithm and parameter set with its certificate, in the work folder under the name.
    KeyFiles makeKey(const std::string& name, const std::string& algorithm, const std::string& paramSet) const;

private:
    korvo::plugin::testsupport::TempDir work_;
};

}  // namespace softtoken_test
