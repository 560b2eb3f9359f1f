/*
 * Runs ModuleLoader against real plug-in files copied into a temporary modules folder. The
 * constructor walks the folder, reads the metadata of what it finds, settles duplicates and drops
 * modules with missing dependencies, all without loading a library; load() then loads the
 * libraries by configuration or by type. Most checks compare the captured log with the exact
 * expected lines, so a test clears the log between the two stages when it cares about the second
 * alone. The later tests go on to the root objects, asking them for their roles, initialising them
 * and sending them messages.
 */
#include "session_support.h"

#include "testsupport/log_capture.h"

#include "process/exception.h"
#include "session/module_loader.h"
#include "shared/config.h"
#include "shared/message.h"
#include "shared/modules/handler.h"
#include "shared/modules/module.h"
#include "shared/modules/protocol.h"
#include "shared/modules/roles.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>

namespace korvo::plugin {
namespace {

namespace fs = boost::filesystem;
using Policy = ModuleLoader::ResolveConflictPolicy;
using Severity = boost::log::trivial::severity_level;
using sessiontest::request;
using sessiontest::testPlugins;
using testsupport::pluginFileName;

const fs::path deliverables = KORVO_MODULES_DIR;

// Stands in for the host's configuration. The dependencies carry nothing but a type, which is what
// the loader matches its entities by.
boost::shared_ptr<format::Config> hostConfig(std::initializer_list<const char*> dependencies) {
    auto config = boost::make_shared<format::Config>();
    config->format.type = "core";
    for (const char* type : dependencies) {
        format::Config dependency;
        dependency.format.type = type;
        config->dependencies.insert(dependency);
    }
    return config;
}

// Gives each test its own temporary folder and log capture. The modules folder itself doesn't
// exist until install() or the test creates it, which the test of the missing folder relies on.
class ModuleLoaderTest : public ::testing::Test {
protected:
    // DuplicateTest inherits this set-up, so it can run more than once in a process. The check for
    // an instance keeps a second application object from being created, which Qt doesn't allow.
    static void SetUpTestSuite() {
        // Plug-in loaders dropped for missing dependencies are deleted through the event queue.
        if (QCoreApplication::instance() == nullptr) {
            // QCoreApplication keeps a reference to argc and uses argv for its whole life, so
            // these must be static rather than locals that end with this function.
            static int argc = 1;
            static char name[] = "session_tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }

    // Copies a built plug-in into the modules folder (or a subfolder of it) and returns the copy's path.
    fs::path install(const std::string& name, const fs::path& subfolder = {}, const std::string& as = {},
                     const fs::path& from = testPlugins) {
        const fs::path folder = dir / subfolder;
        fs::create_directories(folder);
        // The name given in "as" is used whole, with no prefix or suffix added, so that tests can
        // build file names which the walk should reject.
        const fs::path target = folder / (as.empty() ? pluginFileName(name) : as);
        // The copy fails if the target exists, so two plug-ins in one folder need different file
        // names. Being a copy, it can be removed or overwritten without touching the built
        // plug-in.
        fs::copy_file(from / pluginFileName(name), target);
        return target;
    }

    std::string entry(const fs::path& path) const { return "found entry: " + path.string(); }

    // The order of these members matters: dir is initialised from temp.path(), so temp has to come
    // first. The capture is running before the test body starts and thus sees the lines the
    // loader's constructor writes.
    testsupport::TempDir temp;
    const fs::path dir = temp.path() / "modules";
    testsupport::LogCapture log;
};

TEST_F(ModuleLoaderTest, EmptyOrMissingFolderGivesNoModulesAndOnlyTheWalkLines) {
    // The missing folder has to be tried first, because the folder created in the second round
    // would still be there.
    for (const bool create : {false, true}) {
        log.clear();
        if (create) {
            fs::create_directories(dir);
        }
        ModuleLoader loader("plugin", dir, Policy::ignoreDuplicate);
        loader.load(hostConfig({"crypto", "ws"}));
        EXPECT_TRUE(loader.entities.empty());
        // Both lines come from the constructor. load() adds none, although nobody provides
        // "crypto" or "ws", because types named directly by the configuration are passed over in
        // silence when no entity has them.
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"find entries in: " + dir.string() + " by iid: plugin ...",
                                                         "read entries ..."}))
            << "folder created: " << create;
    }
}

TEST_F(ModuleLoaderTest, WalkFindsPluginsInFolderAndSubfoldersAndSkipsTheRest) {
    const fs::path echo = install("echo");
    const fs::path upper = install("not_module", {}, "LIBNOT_MODULE" KORVO_PLUGIN_SUFFIX);  // filter ignores case
    install("wrong_iid");                                                                   // "Plugin", not "plugin"
    install("echo_duplicate", {}, "echo" KORVO_PLUGIN_SUFFIX);                              // no "lib" prefix
    install("echo_duplicate", {}, "libecho.txt");                                           // another suffix
    install("echo_duplicate", ".hidden");                                                   // hidden folder
    // The name fits the filter but the content isn't a library, so no "found entry" line may
    // appear for it.
    std::ofstream(dir / pluginFileName("notes")) << "not a library";
    fs::create_symlink(testPlugins / pluginFileName("echo_duplicate"),
                       dir / pluginFileName("alias"));  // link to a file
    const fs::path dependent = install("dependent", "sub");
    const fs::path badMeta = install("bad_meta", "sub/deeper");
    // Without protection against cycles the walk would meet the same files again below "loop", and
    // the count of five entries would not hold.
    fs::create_directory_symlink(dir, dir / "sub" / "loop");  // a cycle back to the top
    fs::create_directories(temp.path() / "outside");
    fs::copy_file(testPlugins / pluginFileName("orphan"), temp.path() / "outside" / pluginFileName("orphan"));
    fs::create_directory_symlink(temp.path() / "outside", dir / "linked");  // a link to a folder is followed

    ModuleLoader loader("plugin", dir, Policy::ignoreDuplicate);

    // The walk is already over when the constructor returns, so no load() is needed to see its
    // result.
    const std::vector<std::string> found = log.texts("found entry: ");
    // Five entries are expected: echo and the upper-case name at the top, then dependent, bad_meta
    // and the orphan behind the linked folder. The assertion also guards the indexes 0 to 4 used
    // below.
    ASSERT_EQ(found.size(), 5u) << ::testing::PrintToString(found);
    // Sets are compared because the order of files within one folder is not part of what this test
    // fixes.
    const std::set<std::string> rootEntries{entry(echo), entry(upper)};
    EXPECT_EQ((std::set<std::string>{found[0], found[1]}), rootEntries);  // a folder's own files come first
    const std::set<std::string> subEntries{entry(dependent), entry(badMeta),
                                           entry(dir / "linked" / pluginFileName("orphan"))};
    EXPECT_EQ((std::set<std::string>{found[2], found[3], found[4]}), subEntries);
    const auto position = [&](const fs::path& p) { return std::find(found.begin(), found.end(), entry(p)); };
    // "linked" may be walked before or after "sub", so the one order checked among the last three
    // is a folder's own file before that of its subfolder.
    EXPECT_LT(position(dependent), position(badMeta));  // then each subfolder depth first

    // A plug-in with unusable metadata still counts as a found entry. It costs one error line and
    // gets no entity, and the walk goes on to the others.
    EXPECT_EQ(log.count(Severity::error, "read module from entry: " + pluginFileName("bad_meta") +
                                             " failed: error reading field \"format\": error reading field "
                                             "\"type\": mandatory field doesn't exist"),
              1)
        << ::testing::PrintToString(log.texts("read module from entry"));
    std::vector<std::string> types;
    for (const auto& [type, entity] : loader.entities) {
        types.push_back(type);
    }
    // Four entities remain of the five found entries, since bad_meta has none. The keys are the
    // types from the metadata, not the file names: the file LIBNOT_MODULE appears as "notmodule".
    // The entity "orphan" is listed even though its dependencies are missing.
    EXPECT_EQ(types, (std::vector<std::string>{"dependent", "echo", "notmodule", "orphan"}));
    EXPECT_EQ(log.texts("read module: echo"), (std::vector<std::string>{"read module: echo, version: 1.3.19.0"}));
}

TEST_F(ModuleLoaderTest, RelativeFolderGivesAbsolutePathsThatLoad) {
    const fs::path echo = install("echo");
    const QString previous = QDir::currentPath();
    // The working directory belongs to the whole process, so it is put back at the end; otherwise
    // later tests would resolve relative paths from a deleted temporary folder.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(temp.path().string())));
    {
        ModuleLoader loader("plugin", "modules", Policy::ignoreDuplicate);
        // The expected path is built from QDir::current() and not from temp, because the system
        // may report the working directory with its symbolic links resolved.
        EXPECT_EQ(log.texts("found entry: "),
                  (std::vector<std::string>{
                      entry(QDir::current()
                                .absoluteFilePath("modules/" + QString::fromStdString(pluginFileName("echo")))
                                .toStdString())}));
        log.clear();
        // Loading by type proves that the absolute path made during the walk is one that Qt can
        // open.
        loader.load("echo");
        EXPECT_EQ(log.texts(), (std::vector<std::string>{"load module: echo, state: loaded"}));
    }
    QDir::setCurrent(previous);
}

// A row gives the version and the file that must survive under a policy. "file" is a word, "first"
// or "second", because the real paths are known only once the test has installed the plug-ins.
struct DuplicateCase {
    const char* name;
    Policy policy;
    const char* version;
    const char* file;
    const char* line;
};

void PrintTo(const DuplicateCase& c, std::ostream* out) {
    *out << c.name;
}

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in Test as a second base.
class DuplicateTest : public ModuleLoaderTest, public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(DuplicateTest, SecondModuleOfATypeFollowsThePolicy) {
    const fs::path first = install("echo");
    const fs::path second = install("echo_duplicate", "sub");  // root files are read before subfolders

    ModuleLoader loader("plugin", dir, GetParam().policy);

    ASSERT_EQ(loader.entities.count("echo"), 1u);
    const ModuleLoader::Entity& entity = loader.entities.at("echo");
    EXPECT_EQ(entity.config->format.version, GetParam().version);
    ASSERT_NE(entity.loader, nullptr);
    // Version and file are both checked, so a config taken from one plug-in with a loader left
    // from the other would be noticed.
    EXPECT_EQ(entity.loader->fileName().toStdString(), (std::string(GetParam().file) == "first" ? first : second));
    EXPECT_EQ(log.count(Severity::warning, GetParam().line), 1) << ::testing::PrintToString(log.texts());
    // Version and type are known by now though no library has been loaded: they come from the
    // metadata, which Qt reads without running plug-in code.
    EXPECT_FALSE(entity.loader->isLoaded());
}

INSTANTIATE_TEST_SUITE_P(
    Policies, DuplicateTest,
    ::testing::Values(DuplicateCase{"ignore", Policy::ignoreDuplicate, "1.3.19.0", "first",
                                    "ignore module: echo version: 1.3.20.0 as dublicate of: 1.3.19.0"},
                      DuplicateCase{"replace", Policy::replaceExisting, "1.3.20.0", "second",
                                    "replace module: echo version: 1.3.19.0 as obsolete by: 1.3.20.0"},
                      DuplicateCase{"compare", Policy::compareVersions, "1.3.20.0", "second",
                                    "replace module: echo version: 1.3.19.0 as obsolete by: 1.3.20.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleLoaderTest, MissingDependencyDropsTheModuleButNotItsDependents) {
    install("echo");
    install("orphan");     // needs "echo", "missing" and "absent"
    install("dependent");  // needs "orphan"

    ModuleLoader loader("plugin", dir, Policy::ignoreDuplicate);
    // One loader per plug-in file, owned by the ModuleLoader as a child object. The one dropped
    // for missing dependencies still counts, as its deletion is merely queued.
    EXPECT_EQ(loader.findChildren<QPluginLoader*>().size(), 3);

    // Of the three types orphan needs, "echo" is present and so isn't named. The other two are
    // listed in alphabetical order.
    EXPECT_EQ(log.count(Severity::error, "remove module: orphan as conflicted, missed dependencies: absent missing"), 1)
        << ::testing::PrintToString(log.texts());
    EXPECT_EQ(log.texts("remove module: ").size(), 1u);
    // Because the entry stays under its type, code that looks up an entity must check its loader
    // for null before using it.
    ASSERT_EQ(loader.entities.count("orphan"), 1u);  // kept, without a loader
    EXPECT_EQ(loader.entities.at("orphan").loader, nullptr);
    EXPECT_NE(loader.entities.at("dependent").loader, nullptr);
    EXPECT_NE(loader.entities.at("echo").loader, nullptr);
    // No event loop runs in the tests, so the queued deletion has to be delivered by hand. After
    // it, two of the three loaders remain.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(loader.findChildren<QPluginLoader*>().size(), 2);
}

TEST_F(ModuleLoaderTest, LoadTakesTwoLevelsOfDependenciesInAlphabeticalOrder) {
    install("echo");
    install("orphan");
    install("dependent");
    ModuleLoader loader("plugin", dir, Policy::ignoreDuplicate);
    log.clear();

    // "nmh" is named by the configuration itself and provided by nobody: no line. "absent" and "missing" are
    // named one level down: "not found". "orphan" was dropped: "not found".
    loader.load(hostConfig({"orphan", "dependent", "nmh", "echo"}));

    // How the list comes about: the configuration names orphan, dependent, nmh and echo, and
    // orphan's own entry adds echo, missing and absent. Merged and sorted, with nmh left out, that
    // makes five lines. The dropped orphan still contributes its dependencies, as its config is
    // kept.
    const std::vector<std::string> expected{
        "load module: absent, state: not found", "load module: dependent, state: loaded",
        "load module: echo, state: loaded",      "load module: missing, state: not found",
        "load module: orphan, state: not found",
    };
    EXPECT_EQ(log.texts(), expected);
    // echo is reached twice, directly and through orphan, but must be loaded and reported once.
    EXPECT_EQ(log.count(Severity::info, "load module: echo, state: loaded"), 1);
    EXPECT_TRUE(loader.entities.at("echo").loader->isLoaded());
    EXPECT_TRUE(loader.entities.at("dependent").loader->isLoaded());
    EXPECT_EQ(loader.entities.at("echo").module, nullptr);  // the session sets it once the module is in service

    log.clear();
    loader.load(hostConfig({"orphan", "dependent", "nmh", "echo"}));
    EXPECT_EQ(log.texts(), expected);  // already loaded: "loaded" again, nothing loaded twice
}

TEST_F(ModuleLoaderTest, LoadByTypeLoadsThatEntityAndItsDependencies) {
    install("echo");
    install("dependent");
    install("orphan");
    ModuleLoader loader("plugin", dir, Policy::ignoreDuplicate);
    log.clear();

    // A type without an entity is ignored: no line and no exception.
    loader.load("nosuchtype");
    EXPECT_TRUE(log.texts().empty());
    loader.load("echo");
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"load module: echo, state: loaded"}));
    // Loading follows dependencies downwards only, so other installed modules stay unloaded.
    EXPECT_FALSE(loader.entities.at("dependent").loader->isLoaded());
}

TEST_F(ModuleLoaderTest, LibraryThatFailsToLoadIsReportedAndKeepsItsLoader) {
    const fs::path echo = install("echo");
    ModuleLoader loader("plugin", dir, Policy::ignoreDuplicate);
    // The file is replaced after the constructor has read valid metadata. Had it been broken
    // earlier, the walk would have rejected it and load() would have had no entity to fail on.
    fs::remove(echo);
    std::ofstream(echo.string()) << "no longer a library";
    log.clear();

    loader.load(hostConfig({"echo"}));

    const std::vector<std::string> texts = log.texts();
    ASSERT_EQ(texts.size(), 2u);
    // A failure gives two lines, first the state and then the reason. The reason is Qt's own text,
    // so the checks below look for the file name in it instead of comparing it whole.
    EXPECT_EQ(texts[0], "load module: echo, state: load failed");
    // Qt's reason names the library and what is wrong with it.
    EXPECT_EQ(texts[1].rfind("load module: echo, reason: ", 0), 0u) << texts[1];
    EXPECT_NE(texts[1].find(echo.filename().string()), std::string::npos) << texts[1];
    EXPECT_EQ(log.count(Severity::error, texts[1]), 1);
    // Unlike a module dropped for missing dependencies, one that failed to load keeps its loader,
    // so a null loader does not mean that loading failed.
    EXPECT_NE(loader.entities.at("echo").loader, nullptr);
}

TEST_F(ModuleLoaderTest, HandlerPluginAnswersThroughItsMethodMapAcrossThePluginBoundary) {
    install("echo");
    // Held by a unique_ptr so that the test can destroy the loader before its end and look at what
    // the unloading writes.
    auto loader = std::make_unique<ModuleLoader>("plugin", dir, Policy::ignoreDuplicate);
    loader->load(hostConfig({"echo"}));
    ModuleLoader::Entity& entity = loader->entities.at("echo");
    QObject* root = entity.loader->instance();
    ASSERT_NE(root, nullptr);

    // The plug-in has its own copy of the core: match the module by name, never by meta-object pointer.
    module::Module* module = module::toModule(root);
    ASSERT_NE(module, nullptr);
    // The different ways to the module and its handler must agree on the address. The class has
    // several bases, so a cast by the wrong route could yield a pointer into another part of the
    // object.
    EXPECT_EQ(dynamic_cast<module::Module*>(root), module);
    EXPECT_EQ(root->qt_metacast("korvo::plugin::module::Module"), static_cast<void*>(module));
    EXPECT_EQ(module->asModule(), module);
    EXPECT_EQ(module->asProtocol(), nullptr);
    module::IHandler* handler = module->asHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(qobject_cast<module::IHandler*>(root), handler);
    EXPECT_EQ(qobject_cast<module::IProtocol*>(root), nullptr);

    // What the session does: the host's meta for the type, then init.
    entity.config->meta = {{format::Format{"delay", "", "test", ""}, "5"}};
    log.clear();
    module->init({}, entity.config);
    entity.module = module;
    EXPECT_EQ(
        log.texts("echo "),
        (std::vector<std::string>{
            "echo start ",
            R"(echo meta [{"format":{"type":"delay","version":"","category":"test","description":""},"data":"5"}])"}));
    EXPECT_EQ(handler->type(), "echo");

    auto message = request("echo", "echo", "hello");
    // The answer comes back in the message itself: handle() writes the method's return value into
    // method.result.
    handler->handle(message);
    EXPECT_EQ(message->method.result, "hello");

    message = request("echo", "meta");
    handler->handle(message);
    EXPECT_EQ(message->method.result,
              R"([{"format":{"type":"delay","version":"","category":"test","description":""},"data":"5"}])");

    message = request("echo", "sleep");  // no data: the configured delay
    const auto start = std::chrono::steady_clock::now();
    handler->handle(message);
    // Only a lower bound is checked, as a busy machine may make the sleep longer by any amount.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));

    // A fresh message has an empty result, so the check after the catch shows that a failed call
    // wrote nothing into it.
    message = request("echo", "nosuchmethod");
    try {
        handler->handle(message);
        FAIL() << "no error";
    } catch (const exception::ApplicationException& e) {
        EXPECT_EQ(e.code().value(), 20005);
        EXPECT_EQ(*boost::get_error_info<exception::Module_>(e), "echo");
        EXPECT_EQ(*boost::get_error_info<exception::Method_>(e), "nosuchmethod");
    }
    EXPECT_TRUE(message->method.result.empty());

    // Errors raised inside the plug-in are caught here by their types.
    try {
        // The plug-in turns the data of the message into the error code, so 20009 arriving here
        // shows that the code survives the way across the boundary.
        handler->handle(request("echo", "applicationError", "20009"));
        FAIL() << "no error";
    } catch (const exception::ApplicationException& e) {
        EXPECT_EQ(e.code().value(), 20009);
    }
    try {
        handler->handle(request("echo", "runtimeError", "boom"));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
    // "empty" is in the plug-in's method map but has nothing to call, hence a different error from
    // the 20005 of an unknown name.
    EXPECT_THROW(handler->handle(request("echo", "empty")), std::bad_function_call);

    message = request("echo", "registryCalls");
    handler->handle(message);
    // After all the calls above the registry has still been asked for once, since the handler
    // keeps the map it got at the first call.
    EXPECT_EQ(message->method.result, "1");

    log.clear();
    // From here on entity, root, module and handler dangle, so nothing below may use them.
    loader.reset();  // unloads the plug-in, which destroys the root object
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"echo finish "}));
}

TEST_F(ModuleLoaderTest, CryptoAndWsDeliverablesLoadAsModulesWithTheirRoles) {
    install("sealmod", {}, {}, deliverables);
    install("sockmod", {}, {}, deliverables);
    ModuleLoader loader("plugin", dir, Policy::ignoreDuplicate);
    log.clear();

    // Seven types are named and two are installed. The other five are named directly by the
    // configuration, so they leave no line.
    loader.load(hostConfig({"rutoken", "jacarta", "esmart", "crypto", "nmh", "system", "ws"}));
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"load module: crypto, state: loaded", "load module: ws, state: loaded"}));

    ModuleLoader::Entity& crypto = loader.entities.at("crypto");
    EXPECT_EQ(crypto.config->format.version, "1.3.19.0");
    EXPECT_EQ(crypto.config->format.description, "provides crypto operations for plugin");
    EXPECT_EQ(crypto.config->methods.size(), 11u);  // "verifySignature" and "algorithms" are answered, not described
    EXPECT_TRUE(crypto.config->meta.empty());
    QObject* cryptoRoot = crypto.loader->instance();
    module::Module* cryptoModule = module::toModule(cryptoRoot);
    ASSERT_NE(cryptoModule, nullptr);
    // The module is initialised with the config that the loader read from the plug-in's own
    // metadata, here without any meta.
    cryptoModule->init({}, crypto.config);
    ASSERT_NE(cryptoModule->asHandler(), nullptr);
    EXPECT_NE(cryptoModule->asCrypto(), nullptr);
    EXPECT_EQ(cryptoModule->asWs(), nullptr);
    EXPECT_EQ(cryptoModule->asProtocol(), nullptr);
    EXPECT_EQ(qobject_cast<module::IHandler*>(cryptoRoot), cryptoModule->asHandler());
    EXPECT_EQ(qobject_cast<module::ICrypto*>(cryptoRoot), cryptoModule->asCrypto());
    EXPECT_EQ(qobject_cast<module::IWs*>(cryptoRoot), nullptr);
    // qt_metacast returns a bare void pointer, so it must already point at the part of the object
    // for that interface; the caller can't adjust it afterwards.
    EXPECT_EQ(cryptoRoot->qt_metacast("IHandler"), static_cast<void*>(cryptoModule->asHandler()));
    EXPECT_EQ(cryptoRoot->qt_metacast("ICrypto"), static_cast<void*>(cryptoModule->asCrypto()));
    EXPECT_EQ(cryptoRoot->qt_metacast("IWs"), nullptr);
    EXPECT_EQ(cryptoModule->asHandler()->type(), "crypto");
    try {
        cryptoModule->asHandler()->handle(request("crypto", "noSuchMethod"));
        FAIL() << "no error";
    } catch (const exception::ApplicationException& e) {
        EXPECT_EQ(e.code().value(), 20005);
    }

    ModuleLoader::Entity& ws = loader.entities.at("ws");
    EXPECT_EQ(ws.config->format.description, "provides communication plugin-plugin.extension via websockets");
    QObject* wsRoot = ws.loader->instance();
    module::Module* wsModule = module::toModule(wsRoot);
    ASSERT_NE(wsModule, nullptr);
    wsModule->init({}, ws.config);
    ASSERT_NE(wsModule->asProtocol(), nullptr);
    EXPECT_NE(wsModule->asWs(), nullptr);
    // The reverse of the crypto module: ws offers a protocol and no handler, so callers must test
    // the role they want for null.
    EXPECT_EQ(wsModule->asHandler(), nullptr);
    EXPECT_EQ(qobject_cast<module::IProtocol*>(wsRoot), wsModule->asProtocol());
    EXPECT_EQ(qobject_cast<module::IWs*>(wsRoot), wsModule->asWs());
    EXPECT_EQ(wsModule->asProtocol()->type(), "ws");
    // init() alone does not provide the incoming side; in() is still null at this point, and
    // callers have to expect that.
    EXPECT_EQ(wsModule->asProtocol()->in(), nullptr);
}

// A plug-in can pass the walk and load properly and still have a root object of another class. The
// null from toModule() is what tells the caller so.
TEST_F(ModuleLoaderTest, RootObjectThatIsNoModuleIsNotTakenForOne) {
    install("not_module");
    ModuleLoader loader("plugin", dir, Policy::ignoreDuplicate);
    loader.load(hostConfig({"notmodule"}));
    QObject* root = loader.entities.at("notmodule").loader->instance();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(module::toModule(root), nullptr);
}

}  // namespace
}  // namespace korvo::plugin
