// Runs the runtime-environment reset in a fresh process, as the executable of a host laid out in a temporary folder:
// the path registry takes every folder from the executable's place and HOME, once per process.
//
//   reset_probe <config file>    (an empty argument is the empty option value)
// Prints every log record as "log\t<severity>\t<text>", then "error\t<first line of what()>" when the reset
// threw, and "builtin\t<hex of the built-in configuration resource>". Exits with 1 after an error, as the host does.
#include "environment_reset.h"
#include "shared/hex.h"
#include "shared/path_registry.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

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

namespace logging = boost::log;

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Backend : public logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
public:
    void consume(const logging::record_view& record) {
        const auto severity = logging::extract<logging::trivial::severity_level>("Severity", record);
        const auto message = logging::extract<std::string>("Message", record);
        print(std::string("log\t") + logging::trivial::to_string(severity ? *severity : logging::trivial::info) + "\t" +
              (message ? *message : std::string()));
    }
};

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
    logging::core::get()->add_sink(
        boost::make_shared<logging::sinks::synchronous_sink<Backend>>(boost::make_shared<Backend>()));
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    int result = 0;
    try {
        korvo::plugin::tools::configureRuntimeEnvironment(argc > 1 ? argv[1] : "");
    } catch (const std::exception& e) {
        const std::string what = e.what();
        print("error\t" + what.substr(0, what.find('\n')));
        result = 1;
    }
    print("builtin\t" + builtinConfig());
    return result;
}
