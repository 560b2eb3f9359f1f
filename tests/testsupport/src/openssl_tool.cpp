/*
 * Runs the openssl command-line tool as a child process, with a configuration that loads the gost
 * engine, and returns its exit code, peak memory and output. verifyCms only assembles arguments;
 * runOpenssl does the work and has gostOpensslConfig write the configuration on first use.
 */
#include "testsupport/openssl_tool.h"

#include "testsupport/child_process.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <chrono>

namespace korvo::plugin::testsupport {

namespace fs = boost::filesystem;

// Both statics are set up once, by the first caller. The folder lives until the program exits, so
// the returned path stays valid for later runs.
const fs::path& gostOpensslConfig() {
    static const TempDir folder;
    static const fs::path file = [] {
        const fs::path path = folder.path() / "openssl-gost.cnf";
        writeFile(path,
                  "openssl_conf = openssl_init\n"
                  "[openssl_init]\n"
                  "engines = engines\n"
                  "[engines]\n"
                  "gost = gost\n"
                  "[gost]\n"
                  "engine_id = gost\n"
                  "default_algorithms = ALL\n");
        return path;
    }();
    return file;
}

OpensslRun runOpenssl(const std::vector<std::string>& args, const fs::path& workingFolder) {
    // A scratch folder for each run keeps the output files of simultaneous runs apart. It goes
    // away on return, so the output has to be read into the result first.
    const TempDir scratch;
    ChildOptions options(scratch.path() / "output");
    options.noInput = true;
    options.workingDirectory = workingFolder;
    ChildProcess child;
    OpensslRun run;
    if (const int error =
            child.start(KORVO_OPENSSL_TOOL, args, {{"OPENSSL_CONF", gostOpensslConfig().string()}}, options);
        error != 0) {
        run.output = "cannot start " KORVO_OPENSSL_TOOL ": error " + std::to_string(error);
        return run;
    }
    const auto status = child.wait(std::chrono::minutes(1));
    child.kill();
    // Without a status after one minute, exit code and peak memory are both -1, while the output
    // written so far is still returned.
    run.exitCode = status ? status->exitCode : -1;
    run.peakResidentKib = status ? status->peakResidentKib : -1;
    run.output = readFile(scratch.path() / "output");
    return run;
}

OpensslRun verifyCms(const fs::path& signature, const fs::path* content, const fs::path& authority,
                     const fs::path& out) {
    std::vector<std::string> args{
        "cms",     "-verify",          "-inform",  "DER", "-binary", "-in",       signature.string(),
        "-CAfile", authority.string(), "-purpose", "any", "-out",    out.string()};
    // A detached signature does not hold the signed data, so the caller names the file; null means
    // that the content is inside the signature.
    if (content != nullptr) {
        args.insert(args.end(), {"-content", content->string()});
    }
    return runOpenssl(args);
}

}  // namespace korvo::plugin::testsupport
