/*
 * Supplies the texts, style sheet and resource paths that differ between the two editions of the
 * plugin. A single registry is built on first use; it picks one implementation by category, and
 * callers then read everything through impl. Texts may carry numbered placeholders such as %1%,
 * which are returned unfilled.
 */
#include "ui/gui_registry.h"

#include "shared/config_tools.h"

#include <boost/make_shared.hpp>

#include <sstream>

namespace korvo::plugin::ui {

namespace {

constexpr char mainCategory[] = "korvo.plugin";
constexpr char secondCategory[] = "tavrin.plugin";

// Joins the two parts as they are, so the folder must end with its own slash: ":/korvo_plugin/"
// and "clear.png" give ":/korvo_plugin/clear.png".
std::string resourcePath(const char* folder, boost::string_view name) {
    std::ostringstream path;
    path << folder << name;
    return path.str();
}

// An unknown key yields an empty string, not an error. The match is exact, case included.
std::string lookUp(const std::map<std::string, std::string>& table, boost::string_view key) {
    const auto found = table.find(std::string(key));
    return found == table.end() ? std::string() : found->second;
}

}  // namespace

GuiRegistry::Impl::~Impl() = default;

// Passes an empty category, which leaves the choice to the configuration if this is the first
// call.
GuiRegistry& GuiRegistry::instance() {
    return instance(boost::string_view());
}

// The category counts only in the call that constructs the static registry. Later calls get the
// same object whatever they pass, so an edition must be chosen before anything else asks for the
// registry.
GuiRegistry& GuiRegistry::instance(boost::string_view category) {
    static GuiRegistry registry(category);
    return registry;
}

GuiRegistry::GuiRegistry(boost::string_view category) {
    impls.emplace(mainCategory, boost::make_shared<KorvoPluginGuiRegistryImpl>());
    impls.emplace(secondCategory, boost::make_shared<TavrinPluginGuiRegistryImpl>());
    const std::string chosen = category.empty() ? tools::tryCurrentCategory() : std::string(category);
    // The map keys are the same constants that category() returns, which keeps this lookup and
    // isSecondEdition() in agreement. A category that matches neither key gets the main edition's
    // implementation.
    const auto found = impls.find(chosen);
    impl = found != impls.end() ? found->second : boost::make_shared<KorvoPluginGuiRegistryImpl>();
}

GuiRegistry::~GuiRegistry() = default;

bool GuiRegistry::isSecondEdition() const {
    // Compares text, since category() returns a std::string. The fallback implementation reports
    // the main category, so an unrecognised category answers false here.
    return impl->category() == secondCategory;
}

std::string KorvoPluginGuiRegistryImpl::name() const {
    return "KorvoPlugin";
}

std::string KorvoPluginGuiRegistryImpl::style() const {
    return ":/korvo_plugin/style.css";
}

std::string KorvoPluginGuiRegistryImpl::category() const {
    return mainCategory;
}

std::string KorvoPluginGuiRegistryImpl::pinPrompt() const {
    return "Введите ПИН пользователя от токена \n%1%";
}

// The two placeholders are positional: whoever fills them supplies the serial number second, in
// both editions.
std::string KorvoPluginGuiRegistryImpl::entity() const {
    return "%1% \u2022 S/N %2%";
}

std::string KorvoPluginGuiRegistryImpl::rememberPinText() const {
    return "Запомнить ПИН на сеанс работы с этим токеном";
}

std::string KorvoPluginGuiRegistryImpl::signProgressText() const {
    return "Создание электронной подписи";
}

std::string KorvoPluginGuiRegistryImpl::signOkText() const {
    return "Электронная подпись создана";
}

std::string KorvoPluginGuiRegistryImpl::resource(boost::string_view name) const {
    return resourcePath(":/korvo_plugin/", name);
}

// The table is built once, on the first call. Here "detached" becomes a lone lowercase adjective,
// fit for use inside a sentence; a type outside the table gives an empty string.
std::string KorvoPluginGuiRegistryImpl::signatureAlias(boost::string_view type) const {
    static const std::map<std::string, std::string> aliases = {
        {"xmldsig", "XMLDSig"},
        {"attached", "присоединенная"},
        {"detached", "отсоединенная"},
    };
    return lookUp(aliases, type);
}

std::string TavrinPluginGuiRegistryImpl::name() const {
    return "Тавринплагин";
}

std::string TavrinPluginGuiRegistryImpl::style() const {
    return ":/tavrin_plugin/style.css";
}

std::string TavrinPluginGuiRegistryImpl::category() const {
    return secondCategory;
}

std::string TavrinPluginGuiRegistryImpl::pinPrompt() const {
    return "Введите ПИН-код от токена \n%1%";
}

std::string TavrinPluginGuiRegistryImpl::entity() const {
    return "%1% (S/N %2%)";
}

std::string TavrinPluginGuiRegistryImpl::rememberPinText() const {
    return "Запомнить на этот сеанс работы с токеном";
}

std::string TavrinPluginGuiRegistryImpl::signProgressText() const {
    return "Идет подписание файлов...";
}

std::string TavrinPluginGuiRegistryImpl::signOkText() const {
    return "Файлы подписаны";
}

std::string TavrinPluginGuiRegistryImpl::resource(boost::string_view name) const {
    return resourcePath(":/tavrin_plugin/", name);
}

// Same keys as in the main edition, but the values are whole phrases that already contain the
// noun, so text placed around an alias has to suit both forms.
std::string TavrinPluginGuiRegistryImpl::signatureAlias(boost::string_view type) const {
    static const std::map<std::string, std::string> aliases = {
        {"xmldsig", "XMLDSig подпись"},
        {"attached", "Присоединенная подпись"},
        {"detached", "Отсоединенная подпись"},
    };
    return lookUp(aliases, type);
}

}  // namespace korvo::plugin::ui
