#pragma once

#include "capi_library.h"

#include <testsupport/child_process.h>
#include <testsupport/temp_dir.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvo::plugin::capi_test {

namespace fs = boost::filesystem;

// A finished run of a command-line program: exit code and both output streams.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program found on PATH (or given by path) in `folder`, with environment changes.
ToolRun runTool(const std::string& program, const std::vector<std::string>& args, const fs::path& folder,
                const testsupport::EnvironmentChanges& environment = {});

// Each test gets a fresh state root (CAPI_STANDIN_ROOT, then `reset`) and a work folder; rules and the
// trace are dropped afterwards.
class CapiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const fs::path& root() const { return root_; }
    fs::path work(const std::string& name) const { return work_ / name; }
    // Writes bytes into the work folder; the file's path.
    fs::path writeWork(const std::string& name, const Bytes& bytes) const;
    Bytes readWork(const std::string& name) const;
    // OpenSSL's command-line program with the GOST engine loaded, run in the work folder: the independent judge.
    // Its two output streams come joined, in both fields.
    ToolRun openssl(const std::vector<std::string>& args) const;
    // The folder of a container: containers/<domain>/<SHA-256 of its name>.
    fs::path containerFolder(const std::string& domain, const std::string& name) const;

public:
    // A context, or 0 with the last error in *error.
    static HCRYPTPROV acquire(const std::string& container, const std::string& provider, DWORD type, DWORD flags,
                              DWORD* error = nullptr);
    // A variable-length output read the way the back end reads it: size first, then a buffer of that size.
    static Bytes sized(const std::function<BOOL(BYTE*, DWORD*)>& call);
    static Bytes provParam(HCRYPTPROV provider, DWORD param, DWORD flags = 0);
    // A new container of that type with one AT_KEYEXCHANGE key (control command), its plain name.
    static void makeContainer(DWORD type, const std::string& name, const std::string& extra = {});

private:
    testsupport::TempDir temp_;
    fs::path root_;
    fs::path work_;
};

Bytes sha256(const Bytes& bytes);
Bytes sha1(const Bytes& bytes);
Bytes reversed(Bytes bytes);

}  // namespace korvo::plugin::capi_test
