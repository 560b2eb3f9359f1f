// Runs the runtime-environment reset in a fresh process, as the executable of a host laid out in a temporary folder:
// the path registry takes every folder from the executable's place and HOME, once per process.
//
//   reset_probe <config file> [n]    (an empty argument is the empty option value; n: the n-th write fails, disk full)
// Prints every log record as "log\t<severity>\t<text>", then "error\t<first line of what()>" when the reset
// threw, and "builtin\t<hex of the built-in configuration resource>". Exits with 1 after an error, as the host does.
#include "environment_reset.h"
#include "shared/file_io.h"
#include "shared/hex.h"
#include "shared/path_registry.h"
#include "testsupport/probe_output.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <exception>
#include <string>

// Qt and fontconfig keep caches until the process ends; leak reports would only hide the probe's answers. Visible,
// so that the sanitizer runtime finds it.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace {

using korvo::plugin::testsupport::printLine;

std::string builtinConfig() {
    QFile file(QString::fromStdString(korvo::plugin::PathRegistry::resourceConfigFile().string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    return korvo::plugin::hex::encode(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), "",
                                      false);
}

}  // namespace

int main(int argc, char** argv) {
    korvo::plugin::testsupport::printLogRecords();
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    int result = 0;
    if (argc > 2) {
        korvo::plugin::io::setWriteFault({std::stoul(argv[2])});
    }
    try {
        korvo::plugin::tools::configureRuntimeEnvironment(argc > 1 ? argv[1] : "");
    } catch (const std::exception& e) {
        const std::string what = e.what();
        printLine("error\t" + what.substr(0, what.find('\n')));
        result = 1;
    }
    printLine("builtin\t" + builtinConfig());
    return result;
}
