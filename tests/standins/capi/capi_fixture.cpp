#include "capi_fixture.h"

#include <testsupport/files.h>
#include <testsupport/openssl_tool.h>

#include <openssl/evp.h>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace korvo::plugin::capi_test {
namespace {

// A name with a slash is returned as it is; any other is looked up in the PATH folders in order,
// and the first executable match wins.
fs::path findProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound includes the end of the string so that an empty last entry is still tried: for
    // "/bin:" the second round starts at 5, the length, and its candidate is the bare program
    // name.
    while (start <= folders.size()) {
        const std::size_t colon = folders.find(':', start);
        const fs::path candidate =
            fs::path(folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    // Reached when no folder has the program; this path is returned without a check that it
    // exists.
    return fs::path("/usr/bin") / program;
}

// The buffer starts at the largest digest size and is cut to the length OpenSSL reports, 32 bytes
// for SHA256.
Bytes digest(const char* name, const Bytes& bytes) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_get_digestbyname(name), nullptr);
    out.resize(length);
    return out;
}

}  // namespace

ToolRun runTool(const std::string& program, const std::vector<std::string>& args, const fs::path& folder,
                const testsupport::EnvironmentChanges& environment) {
    // The counter lasts for the whole process, so later runs in one folder do not overwrite
    // earlier output: the first call writes tool-1.out and tool-1.err, the second tool-2.out and
    // tool-2.err.
    static int counter = 0;
    const fs::path out = folder / ("tool-" + std::to_string(++counter) + ".out");
    const fs::path err = folder / ("tool-" + std::to_string(counter) + ".err");
    testsupport::ChildOptions options(out);
    options.errorsToOutput = false;
    options.errors = err;
    options.noInput = true;
    options.workingDirectory = folder;
    testsupport::ChildProcess child;
    ToolRun run;
    // On a failed start the exit code keeps its initial value and only the error text tells what
    // happened.
    if (child.start(findProgram(program), args, environment, options) != 0) {
        run.err = "cannot start " + program;
        return run;
    }
    const auto status = child.wait(std::chrono::seconds(60));
    // If the wait yields no status, the exit code is -1, and whatever the program wrote is still
    // read below.
    run.exitCode = status ? status->exitCode : -1;
    run.out = testsupport::readFile(out);
    run.err = testsupport::readFile(err);
    return run;
}

void CapiTest::SetUp() {
    root_ = temp_.path() / "root";
    work_ = temp_.path() / "work";
    fs::create_directories(work_);
    ::setenv("CAPI_STANDIN_ROOT", root_.c_str(), 1);
    // Must follow the setting of the variable, or the reset could act on the root of an earlier
    // test.
    controlOk("reset");
}

void CapiTest::TearDown() {
    control("fail.clear");
    control("trace off");
    capi().SetLastError(0);
}

fs::path CapiTest::writeWork(const std::string& name, const Bytes& bytes) const {
    testsupport::writeFile(work_ / name, toString(bytes));
    return work_ / name;
}

Bytes CapiTest::readWork(const std::string& name) const {
    return toBytes(testsupport::readFile(work_ / name));
}

// The tool's output comes as one text, so out and err hold the same string and cannot tell the two
// streams apart.
ToolRun CapiTest::openssl(const std::vector<std::string>& args) const {
    const testsupport::OpensslRun run = testsupport::runOpenssl(args, work_);
    return ToolRun{run.exitCode, run.output, run.output};
}

// The folder is named by the SHA-256 of the container name in 64 lower-case hex digits, high half
// of each byte first (0xA7 gives "a7"), so slashes or non-Latin letters in a name never reach the
// path.
fs::path CapiTest::containerFolder(const std::string& domain, const std::string& name) const {
    std::string folder;
    for (std::uint8_t byte : sha256(toBytes(name))) {
        static const char* digits = "0123456789abcdef";
        folder += digits[byte >> 4];
        folder += digits[byte & 0xF];
    }
    return root_ / "containers" / domain / folder;
}

HCRYPTPROV CapiTest::acquire(const std::string& container, const std::string& provider, DWORD type, DWORD flags,
                             DWORD* error) {
    HCRYPTPROV handle = 0;
    // Named variables keep the wide text alive during the call, which gets pointers into them. An
    // empty name is passed as null, not as an empty string.
    const std::wstring wideContainer = wide(container);
    const std::wstring wideProvider = wide(provider);
    const BOOL ok = capi().CryptAcquireContextW(&handle, container.empty() ? nullptr : wideContainer.c_str(),
                                                provider.empty() ? nullptr : wideProvider.c_str(), type, flags);
    if (error != nullptr) {
        *error = ok ? 0 : capi().GetLastError();
    }
    return ok ? handle : 0;
}

// Calls the function twice, first with no buffer to learn the size and then to fill one. Either
// failure marks the test as failed and returns empty bytes, but the test runs on.
Bytes CapiTest::sized(const std::function<BOOL(BYTE*, DWORD*)>& call) {
    DWORD size = 0;
    if (!call(nullptr, &size)) {
        ADD_FAILURE() << "size query failed: 0x" << std::hex << capi().GetLastError();
        return {};
    }
    Bytes buffer(size);
    if (!call(buffer.data(), &size)) {
        ADD_FAILURE() << "fill failed: 0x" << std::hex << capi().GetLastError();
        return {};
    }
    // The second call may report less than the first: 100 bytes asked for and 60 written leave 60.
    buffer.resize(size);
    return buffer;
}

Bytes CapiTest::provParam(HCRYPTPROV provider, DWORD param, DWORD flags) {
    return sized([&](BYTE* data, DWORD* size) { return capi().CryptGetProvParam(provider, param, data, size, flags); });
}

// Type 80 and name "ivanov" send "container.create type=80 name=ivanov"; extra options follow
// after a space.
void CapiTest::makeContainer(DWORD type, const std::string& name, const std::string& extra) {
    controlOk("container.create type=" + std::to_string(type) + " name=" + name + (extra.empty() ? "" : " " + extra));
}

Bytes sha256(const Bytes& bytes) {
    return digest("SHA256", bytes);
}

Bytes sha1(const Bytes& bytes) {
    return digest("SHA1", bytes);
}

Bytes reversed(Bytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

}  // namespace korvo::plugin::capi_test
