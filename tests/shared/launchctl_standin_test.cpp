#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>

#include "config_tools_probe.h"
#include "testsupport/temp_dir.h"

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;

// Runs the stand-in in the given folder, with or without a log named in its environment.
int runLaunchctl(const QStringList& args, const QString& log, const fs::path& folderToRunIn) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString folder = QString::fromStdString(fs::path(KORVO_LAUNCHCTL).parent_path().string());
    if (log.isEmpty()) {
        // The environment is a copy of this process's own, so a log name inherited from there has
        // to be taken out.
        environment.remove("KORVO_LAUNCHCTL_LOG");
    } else {
        environment.insert("KORVO_LAUNCHCTL_LOG", log);
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(folderToRunIn.string()));
    process.setProgram(folder + "/launchctl");
    process.setArguments(args);
    process.start();
    // A program that cannot be started also makes waitForFinished return false, so -1 covers that,
    // a run over 30 seconds and a crash.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process.exitCode();
}

TEST(LaunchctlStandinTest, RecordsEachCallAsOneLine) {
    testsupport::TempDir temp;
    const fs::path log = temp.path() / "launchctl.log";
    const QString logName = QString::fromStdString(log.string());
    EXPECT_EQ(runLaunchctl({"load", "/Library/LaunchAgents/korvo.plugin.plist"}, logName, temp.path()), 0);
    EXPECT_EQ(runLaunchctl({"unload", "/Library/LaunchAgents/tavrin.plugin.plist"}, logName, temp.path()), 0);
    // A call without arguments still leaves a line, an empty one: hence the second line feed at
    // the end of the expected text.
    EXPECT_EQ(runLaunchctl({}, logName, temp.path()), 0);
    EXPECT_EQ(testsupport::readFile(log),
              "load /Library/LaunchAgents/korvo.plugin.plist\nunload /Library/LaunchAgents/tavrin.plugin.plist\n\n");
}

TEST(LaunchctlStandinTest, WithoutLogItDoesNothing) {
    testsupport::TempDir temp;
    EXPECT_EQ(runLaunchctl({"load", "x"}, QString(), temp.path()), 0);
    // The child ran in this folder, so a log under some relative default name would show up here.
    EXPECT_TRUE(fs::is_empty(temp.path()));
    // A log that cannot be written is reported, not passed over.
    EXPECT_EQ(
        runLaunchctl({"load", "x"}, QString::fromStdString((temp.path() / "missing" / "log").string()), temp.path()),
        1);
}

}  // namespace
}  // namespace korvo::plugin
