#pragma once

#include "softtoken_fixture.h"

#include "shared/modules/module.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_until.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvo::plugin {
class ModuleLoader;
}  // namespace korvo::plugin

// The stand-in token modules loaded by the product's module loader into this process, over the soft token's root.
namespace tokenmodule_test {

namespace fs = boost::filesystem;
namespace admin = softtoken::admin;
using korvo::plugin::testsupport::waitUntil;
using softtoken_test::p11;
using softtoken_test::root;

// A modules folder whose "tokens" subfolder holds copies of the built token modules of the given types, and the
// product's module loader over it. Destroying it unloads the modules, which stops their watches.
class LoadedModules {
public:
    explicit LoadedModules(const std::vector<std::string>& types);
    ~LoadedModules();

    korvo::plugin::ModuleLoader& loader() { return *loader_; }
    const fs::path& folder() const { return folder_; }
    // Loads the type's plug-in, takes it into the process's session as the host does (Module::init) and returns it.
    korvo::plugin::module::Module& start(const std::string& type);

private:
    korvo::plugin::testsupport::TempDir scratch_;
    fs::path folder_;
    std::unique_ptr<korvo::plugin::ModuleLoader> loader_;
};

// The built plug-in file of a token module type.
fs::path builtModule(const std::string& type);
// The ids ("model serial") of a token module's devices.
std::set<std::string> deviceIds(korvo::plugin::module::Module& module);

class TokenModuleTest : public softtoken_test::SoftTokenTest {
protected:
    void SetUp() override;

    korvo::plugin::testsupport::LogCapture log;
};

}  // namespace tokenmodule_test
