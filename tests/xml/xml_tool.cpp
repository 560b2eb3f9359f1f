/*
 * Runs xmllint and collects what it reports, and puts a time limit on work a test does. Bytes in
 * memory go through a temporary document whose path ends the argument list, then through the same
 * child run as plain arguments; output and errors land in separate scratch files.
 */
#include "xml_tool.h"

#include <testsupport/child_process.h>
#include <testsupport/files.h>
#include <testsupport/temp_dir.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace korvo::plugin::xml_test {

namespace fs = boost::filesystem;
namespace testsupport = korvo::plugin::testsupport;

XmllintRun runXmllint(const std::vector<std::string>& args) {
    const testsupport::TempDir scratch;
    testsupport::ChildOptions options(scratch.path() / "output");
    options.errorsToOutput = false;
    options.errors = scratch.path() / "errors";
    options.noInput = true;
    testsupport::ChildProcess child;
    XmllintRun run;
    if (const int error = child.start(KORVO_XMLLINT, args, {}, options); error != 0) {
        run.errors = "cannot start " KORVO_XMLLINT ": error " + std::to_string(error);
        return run;
    }
    const auto status = child.wait(std::chrono::minutes(1));
    // Comes before the files are read, also when the wait gave no status after a minute; both
    // numbers below are then -1.
    child.kill();
    run.exitCode = status ? status->exitCode : -1;
    run.peakResidentKib = status ? status->peakResidentKib : -1;
    run.output = testsupport::readFile(scratch.path() / "output");
    run.errors = testsupport::readFile(scratch.path() / "errors");
    return run;
}

XmllintRun runXmllintOn(const std::string& bytes, const std::vector<std::string>& options) {
    const testsupport::TempDir folder;
    const fs::path file = folder.path() / "document.xml";
    testsupport::writeFile(file, bytes);
    std::vector<std::string> args = options;
    args.push_back(file.string());
    return runXmllint(args);
}

void finishesWithin(std::chrono::milliseconds limit, const std::string& what, const std::function<void()>& work) {
    // Shared with the detached thread, so the task lives until both sides are done with it.
    auto task = std::make_shared<std::packaged_task<void()>>(work);
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "\n%s did not finish within %lld ms: ending the test process\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // Skips destructors and exit handlers, which could otherwise run while the stuck thread
        // still uses their objects.
        std::_Exit(EXIT_FAILURE);
    }
    // Rethrows in the caller whatever the work threw.
    done.get();
}

}  // namespace korvo::plugin::xml_test
