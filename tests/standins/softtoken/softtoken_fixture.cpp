/*
 * Gives the tests one storage root and one loaded PKCS#11 library per process, with helpers that
 * drive both. p11() calls root() before loading, so the folder exists and SOFTTOKEN_DIR names it
 * before the library can be initialised. The root and the function list are shared by the tests,
 * so SetUp empties the root and initialises the library again before each one. pkcs11Tool and
 * adminTool pass the same folder to runProgram, so child processes and the library in this process
 * work on the same files.
 */
#include "softtoken_fixture.h"

#include <testsupport/files.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace softtoken_test {
namespace {

namespace testsupport = korvo::plugin::testsupport;

// GCC's AddressSanitizer runtime, or clang's shared one (which carries UBSan's too).
bool isAddressSanitizer(const std::string& name) {
    return boost::starts_with(name, "libasan.so") || boost::starts_with(name, "libclang_rt.asan-");
}

bool isSanitizerRuntime(const std::string& name) {
    // The last prefix has no dash after "ubsan", so names such as
    // libclang_rt.ubsan_standalone-x86_64.so match too.
    return isAddressSanitizer(name) || boost::starts_with(name, "libubsan.so") ||
           boost::starts_with(name, "libtsan.so") || boost::starts_with(name, "libclang_rt.tsan-") ||
           boost::starts_with(name, "libclang_rt.ubsan");
}

}  // namespace

std::string sanitizerRuntimes() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::vector<std::string> found;
    while (std::getline(maps, line)) {
        // The columns before the path (addresses, permissions, offset, device, inode) hold no
        // slash, so the first one starts the path. Anonymous mappings and entries such as [stack]
        // have none and are skipped.
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(slash);
        // A library is mapped in several segments with a line for each, so a path already found is
        // dropped.
        if (isSanitizerRuntime(fs::path(path).filename().string()) &&
            std::find(found.begin(), found.end(), path) == found.end()) {
            found.push_back(path);
        }
    }
    // AddressSanitizer's runtime must come first of all.
    std::stable_partition(found.begin(), found.end(), [](const std::string& path) {
        // The partition is stable: {libubsan, libasan, libtsan} becomes {libasan, libubsan,
        // libtsan}, the others keeping their order.
        return isAddressSanitizer(fs::path(path).filename().string());
    });
    std::string joined;
    for (const std::string& path : found) {
        // The colon goes in only between paths. With no runtime found the result is empty, which
        // pkcs11Tool takes as nothing to preload.
        joined += (joined.empty() ? "" : ":") + path;
    }
    return joined;
}

const admin::Root& root() {
    // Declared before the root made inside it, so it is destroyed after it.
    static testsupport::TempDir home("softtoken-test-");
    static const admin::Root made = [] {
        const fs::path folder = home.path() / "softtoken";
        admin::Root created(folder);
        // If this throws, SOFTTOKEN_DIR is not set and the static stays uninitialised, so the next
        // call to root() tries again.
        created.init();
        ::setenv("SOFTTOKEN_DIR", folder.c_str(), 1);
        return created;
    }();
    return made;
}

CK_FUNCTION_LIST& p11() {
    static CK_FUNCTION_LIST* list = [] {
        root();
        // RTLD_NOW makes an unresolved symbol fail here, with dlerror's text, and not in the
        // middle of a test. RTLD_LOCAL keeps the library's C_ names out of the global scope. The
        // handle is not closed, because the function list points into the library.
        void* library = ::dlopen(SOFTTOKEN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            throw std::runtime_error(std::string("cannot load the soft token: ") + ::dlerror());
        }
        auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
        CK_FUNCTION_LIST* functions = nullptr;
        // The order matters: a missing symbol is not called, and a null list is refused even when
        // the call answers CKR_OK.
        if (getFunctionList == nullptr || getFunctionList(&functions) != CKR_OK || functions == nullptr) {
            throw std::runtime_error("the soft token has no function list");
        }
        return functions;
    }();
    return *list;
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const testsupport::EnvironmentChanges& environment) {
    const testsupport::TempDir scratch("softtoken-run-");
    testsupport::ChildOptions options(scratch.path() / "out");
    options.errorsToOutput = false;
    // Errors go to a file of their own, so a test can compare the output without warnings mixed
    // in.
    options.errors = scratch.path() / "err";
    options.noInput = true;
    testsupport::ChildProcess child;
    ProgramRun run;
    // A program that cannot start leaves exitCode at its default of -1 and explains itself in err,
    // so callers need no separate error path.
    if (const int error = child.start(program, args, environment, options); error != 0) {
        run.err = "cannot start " + program + ": error " + std::to_string(error);
        return run;
    }
    const auto status = child.wait(std::chrono::minutes(1));
    // Comes before the files are read, so that a child still running after the minute does not go
    // on writing to them.
    child.kill();
    run.exitCode = status ? status->exitCode : -1;
    run.out = testsupport::readFile(scratch.path() / "out");
    run.err = testsupport::readFile(scratch.path() / "err");
    return run;
}

ProgramRun pkcs11Tool(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--module", SOFTTOKEN_LIBRARY};
    all.insert(all.end(), args.begin(), args.end());
    // The folder is named here explicitly because a test may have pointed this process's own
    // SOFTTOKEN_DIR elsewhere.
    testsupport::EnvironmentChanges environment = {
        {"SOFTTOKEN_DIR", root().folder().string()},
        // The tool's own allocations are not ours to judge; a fault in the library still ends it.
        {"ASAN_OPTIONS", std::string("detect_leaks=0:abort_on_error=1")},
        {"UBSAN_OPTIONS", std::string("print_stacktrace=1:halt_on_error=1")},
    };
    if (const std::string runtimes = sanitizerRuntimes(); !runtimes.empty()) {
        environment["LD_PRELOAD"] = runtimes;
    }
    return runProgram(KORVO_PKCS11_TOOL, all, environment);
}

ProgramRun adminTool(const std::vector<std::string>& args) {
    // The root is given as an argument, so the program does not depend on SOFTTOKEN_DIR.
    std::vector<std::string> all = {"--root", root().folder().string()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(SOFTTOKEN_ADMIN_PROGRAM, all);
}

testsupport::OpensslRun openssl(const std::vector<std::string>& args, const fs::path& folder) {
    return testsupport::runOpenssl(args, folder);
}

Template& Template::raw(CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG length) {
    // The empty optional marks the entry as raw. Pointer and length pass through unchecked, so
    // null with a non-zero length is possible, and the caller keeps the buffer alive until the
    // library has been called.
    items_.push_back(Item{type, std::nullopt, value, length});
    return *this;
}

Template& Template::bytes(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
    items_.push_back(Item{type, value, nullptr, 0});
    return *this;
}

CK_ATTRIBUTE* Template::data() {
    // The array is rebuilt on each call, since adding an item may move the values and a copied
    // Template still holds entries that point into its source. Call this after the last addition.
    // size() counts the items and not the entries, so both can be arguments of one call in either
    // order.
    entries_.clear();
    for (Item& item : items_) {
        // An owned but empty value becomes a null pointer with length 0.
        if (item.owned) {
            entries_.push_back(
                CK_ATTRIBUTE{item.type, item.owned->empty() ? nullptr : item.owned->data(), item.owned->size()});
        } else {
            entries_.push_back(CK_ATTRIBUTE{item.type, item.value, item.length});
        }
    }
    // With no items this is null and size() is 0, which in C_FindObjectsInit matches every object
    // the session can see.
    return entries_.empty() ? nullptr : entries_.data();
}

Template& Template::text(CK_ATTRIBUTE_TYPE type, const std::string& value) {
    return bytes(type, bytesOf(value));
}

Template& Template::ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    Bytes bytes(sizeof value);
    // The attribute holds the number in the host's own width and byte order, as PKCS#11 wants: 8
    // bytes on 64-bit Linux.
    std::memcpy(bytes.data(), &value, sizeof value);
    // The local variable hides the method of the same name, hence this->.
    return this->bytes(type, bytes);
}

Template& Template::flag(CK_ATTRIBUTE_TYPE type, bool value) {
    return bytes(type, Bytes{static_cast<unsigned char>(value ? CK_TRUE : CK_FALSE)});
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes bytesOf(const softtoken::gost::DerOid& oid) {
    return Bytes(oid.data, oid.data + oid.size);
}

std::string hexOf(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        // High half first: 0x3A gives "3a".
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// Works on its own copy, so the caller's bytes keep their order.
Bytes reversed(Bytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

void SoftTokenTest::SetUp() {
    root().reset();
    // A test may have pointed the library elsewhere; the next initialisation reads this one again.
    ::setenv("SOFTTOKEN_DIR", root().folder().c_str(), 1);
    // The result is ignored: before the first test the library is not yet initialised. Later this
    // ends the sessions and logins the previous test left open.
    p11().C_Finalize(nullptr);
    // A fatal failure in SetUp makes GoogleTest skip the test body.
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
}

void SoftTokenTest::replaceToken(CK_SLOT_ID slot) {
    root().deleteToken(slot);
    admin::TokenSpec other = neutralToken(slot);
    // Slot, label, model and PINs stay the same, so only the serial tells the two tokens apart.
    other.serial = "99999999";
    root().addToken(other);
}

admin::TokenSpec SoftTokenTest::neutralToken(CK_SLOT_ID slot) {
    admin::TokenSpec token;
    token.slot = slot;
    token.label = "Test token";
    token.model = "Rutoken ECP";
    token.serial = "00000001";
    token.pin = userPin;
    token.soPin = soPin;
    return token;
}

CK_SESSION_HANDLE SoftTokenTest::openSession(CK_SLOT_ID slot, bool readWrite) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    // A failure is recorded and CK_INVALID_HANDLE returned. ASSERT_EQ would not compile in a
    // function that returns a value.
    EXPECT_EQ(p11().C_OpenSession(slot, flags, nullptr, nullptr, &session), CKR_OK);
    return session;
}

CK_RV SoftTokenTest::login(CK_SESSION_HANDLE session, const std::string& pin, CK_USER_TYPE user) {
    // C_Login takes a pointer to non-const characters, so it gets a copy. The result is returned
    // unchecked, which lets tests expect a refused PIN.
    std::string copy = pin;
    return p11().C_Login(session, user, reinterpret_cast<CK_UTF8CHAR*>(copy.data()), copy.size());
}

CK_TOKEN_INFO SoftTokenTest::tokenInfo(CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(p11().C_GetTokenInfo(slot, &info), CKR_OK);
    return info;
}

std::vector<CK_OBJECT_HANDLE> SoftTokenTest::find(CK_SESSION_HANDLE session, Template query) {
    std::vector<CK_OBJECT_HANDLE> found;
    EXPECT_EQ(p11().C_FindObjectsInit(session, query.data(), query.size()), CKR_OK);
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG count = 0;
    do {
        EXPECT_EQ(p11().C_FindObjects(session, batch, 16, &count), CKR_OK);
        found.insert(found.end(), batch, batch + count);
    } while (count == 16);
    // A session holds one search at a time, so without this the next C_FindObjectsInit would be
    // refused.
    EXPECT_EQ(p11().C_FindObjectsFinal(session), CKR_OK);
    return found;
}

Bytes SoftTokenTest::attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_RV* rv) {
    CK_ATTRIBUTE entry{type, nullptr, 0};
    // The null pointer asks for the length alone, which sizes the buffer of the second call.
    CK_RV result = p11().C_GetAttributeValue(session, object, &entry, 1);
    Bytes value;
    if (result == CKR_OK) {
        value.resize(entry.ulValueLen);
        entry.pValue = value.data();
        result = p11().C_GetAttributeValue(session, object, &entry, 1);
        // Cuts the value to the length the second call reports. After a failure that length may be
        // CK_UNAVAILABLE_INFORMATION, so the value is emptied instead.
        value.resize(result == CKR_OK ? entry.ulValueLen : 0);
    }
    // A caller that passes rv judges the result itself; otherwise a failure counts against the
    // test.
    if (rv != nullptr) {
        *rv = result;
    } else {
        EXPECT_EQ(result, CKR_OK) << "attribute 0x" << std::hex << type;
    }
    return value;
}

std::vector<CK_SLOT_ID> SoftTokenTest::events() {
    std::vector<CK_SLOT_ID> slots;
    // Each change is reported once, so the loop ends; the bound only turns a fault into a failure.
    for (int round = 0; round < 100; ++round) {
        CK_SLOT_ID slot = 0;
        const CK_RV rv = p11().C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr);
        if (rv == CKR_NO_EVENT) {
            return slots;
        }
        EXPECT_EQ(rv, CKR_OK);
        slots.push_back(slot);
    }
    ADD_FAILURE() << "slot events never end";
    return slots;
}

std::vector<std::string> SoftTokenTest::callLog() const {
    return testsupport::splitLines(testsupport::readFile(root().callLog()));
}

void SoftTokenTest::writeWork(const std::string& name, const Bytes& bytes) const {
    testsupport::writeFile(work(name), std::string(bytes.begin(), bytes.end()));
}

Bytes SoftTokenTest::readWork(const std::string& name) const {
    return bytesOf(testsupport::readFile(work(name)));
}

KeyFiles SoftTokenTest::makeKey(const std::string& name, const std::string& algorithm,
                                const std::string& paramSet) const {
    KeyFiles files{work(name + ".key.pem"), work(name + ".cert.pem")};
    const auto generated =
        openssl({"genpkey", "-algorithm", algorithm, "-pkeyopt", "paramset:" + paramSet, "-out", files.key.string()},
                work_.path());
    EXPECT_EQ(generated.exitCode, 0) << generated.output;
    // Needs the key file written by the command above, and signs the certificate with that same
    // key.
    const auto issued = openssl({"req", "-new", "-x509", "-key", files.key.string(), "-subj", "/CN=" + name, "-days",
                                 "30", "-addext", "keyUsage=digitalSignature", "-out", files.certificate.string()},
                                work_.path());
    EXPECT_EQ(issued.exitCode, 0) << issued.output;
    return files;
}

}  // namespace softtoken_test
