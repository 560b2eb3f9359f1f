// The capi-standin program: one control command per run, for scripts and end-to-end tests.
#include "capi_fixture.h"

#include <boost/filesystem/operations.hpp>

namespace korvo::plugin::capi_test {
namespace {

// Each run is a process of its own, so containers and stores pass from one run to the next, and to
// the library inside the test, only through the folder that CAPI_STANDIN_ROOT names.
class CapiProgram : public CapiTest {
protected:
    // The environment is taken by value so that the root can be added to the caller's changes.
    ToolRun program(const std::vector<std::string>& args, testsupport::EnvironmentChanges environment = {}) const {
        environment["CAPI_STANDIN_ROOT"] = root().string();
        return runTool(KORVO_CAPI_STANDIN_PROGRAM, args, work("."), environment);
    }
};

TEST_F(CapiProgram, ProvisionsContainersThatTheLibrarySees) {
    // Each parameter is a separate argument, so the spaces in the name and the PIN need no
    // quoting.
    const ToolRun created = program({"container.create", "type=80", "name=Made by script", "pin=1 2", "keyspec=both"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(created.out, "\\\\.\\STANDIN\\Made by script\n");
    // Flags of 0 open an existing container rather than make one, so a context here proves that
    // the library sees the program's work.
    const HCRYPTPROV context = acquire("Made by script", "", 80, 0);
    ASSERT_NE(context, 0u);
    // The PIN is passed without a length and through a non-const pointer, hence a mutable,
    // null-terminated string.
    std::string pin = "1 2";
    EXPECT_TRUE(capi().CryptSetProvParam(context, PP_KEYEXCHANGE_PIN, reinterpret_cast<BYTE*>(pin.data()), 0));
    EXPECT_TRUE(capi().CryptReleaseContext(context, 0));
    const ToolRun info = program({"container.info", "type=80", "name=Made by script"});
    // keyspec=both must have made both keys, listed as 1 and 2.
    EXPECT_NE(info.out.find("keyspecs=1 2\n"), std::string::npos) << info.out;
}

TEST_F(CapiProgram, InputComesFromAFile) {
    ASSERT_EQ(program({"container.create", "type=80", "name=Stored"}).exitCode, 0);
    // No store=1 here: the certificate travels from standard output through a file into the store
    // by the separate store.add run.
    const ToolRun issued = program({"container.issue", "type=80", "name=Stored", "subject=CN=Stored;O=Script Org"});
    ASSERT_EQ(issued.exitCode, 0) << issued.err;
    writeWork("stored.der", toBytes(issued.out));
    const ToolRun added = program({"--input=" + work("stored.der").string(), "store.add", "store=my"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // The program prints the SHA-1 of the DER bytes, and the same hex text names the file in the
    // store's folder.
    EXPECT_EQ(added.out, hex(sha1(toBytes(issued.out))) + "\n");
    EXPECT_TRUE(boost::filesystem::exists(root() / "stores" / "my" / (hex(sha1(toBytes(issued.out))) + ".cer")));
}

TEST_F(CapiProgram, SignsMessagesWithAContainersKeyThatOpenSslVerifies) {
    ASSERT_EQ(program({"container.create", "type=80", "name=Signer", "pin=1234"}).exitCode, 0);
    ASSERT_EQ(
        program({"container.issue", "type=80", "name=Signer", "pin=1234", "subject=CN=Signer", "store=1"}).exitCode, 0);
    const fs::path data = writeWork("data.txt", toBytes("signed text"));
    // The attached message carries the text itself; the detached one does not, so openssl must be
    // given the data file as well.
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        std::vector<std::string> args = {"--input=" + data.string(), "message.sign", "type=80", "name=Signer",
                                         "pin=1234"};
        if (detached) {
            args.push_back("detached=1");
        }
        const ToolRun made = program(args);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        writeWork("message.p7s", toBytes(made.out));
        // -noverify skips the check of the signer's certificate, which is self-signed, and leaves
        // the signature to be verified; -binary keeps openssl from converting line ends.
        std::vector<std::string> verify = {"cms",     "-verify",   "-inform", "DER",
                                           "-binary", "-noverify", "-in",     work("message.p7s").string()};
        if (detached) {
            verify.insert(verify.end(), {"-content", data.string()});
        }
        const ToolRun verified = openssl(verify);
        EXPECT_EQ(verified.exitCode, 0) << verified.out;
        EXPECT_NE(verified.out.find("signed text"), std::string::npos) << verified.out;
    }
    // The container's PIN guards its key here as in the library.
    EXPECT_EQ(program({"--input=" + data.string(), "message.sign", "type=80", "name=Signer", "pin=4321"}).exitCode, 1);
}

TEST_F(CapiProgram, FailuresExitNonZeroWithAReasonButNoPin) {
    ASSERT_EQ(program({"container.create", "type=80", "name=Twice", "pin=TopSecret"}).exitCode, 0);
    const ToolRun again = program({"container.create", "type=80", "name=Twice", "pin=TopSecret"});
    // Exit code 1 means that a command ran and failed. Code 2, below, stands for a run with no
    // command or with an input file that can't be read; "providers" itself is a valid command.
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("0x8009000F"), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find("TopSecret"), std::string::npos);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(program({}).exitCode, 2);
    EXPECT_EQ(program({"--input=/no/such/file", "providers"}).exitCode, 2);
}

TEST_F(CapiProgram, WithoutTheGostEngineOnlyEnumerationAndPureFunctionsWork) {
    const fs::path noEngines = work("no-engines");
    fs::create_directories(noEngines);
    // OpenSSL looks for loadable engines in the folder that OPENSSL_ENGINES names, so an empty
    // folder makes the GOST engine unavailable to this run only.
    const testsupport::EnvironmentChanges environment = {{"OPENSSL_ENGINES", noEngines.string()}};
    const ToolRun providers = program({"providers"}, environment);
    EXPECT_EQ(providers.exitCode, 0) << providers.err;
    EXPECT_NE(providers.out.find("Stand-in RSA Test Provider"), std::string::npos);
    const ToolRun created = program({"container.create", "type=80", "name=Engineless"}, environment);
    EXPECT_EQ(created.exitCode, 1);
    EXPECT_NE(created.err.find("capi-standin: GOST engine unavailable\n"), std::string::npos) << created.err;
    EXPECT_NE(created.err.find("0x8009001D"), std::string::npos) << created.err;
    // The failed creation must leave no container folder behind.
    EXPECT_FALSE(fs::exists(containerFolder("cryptopro", "Engineless")));
}

}  // namespace
}  // namespace korvo::plugin::capi_test
