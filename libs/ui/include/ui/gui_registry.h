#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/utility/string_view.hpp>

#include <map>
#include <string>

namespace korvo::plugin::ui {

// Everything that differs on screen between the two editions, chosen once per deliverable from the category of the
// current configuration.
class GuiRegistry {
public:
    // The texts and resources of one edition; all texts are UTF-8.
    class Impl {
    public:
        virtual ~Impl();
        // Display name of the edition (window titles).
        virtual std::string name() const = 0;
        // Qt resource path of the edition's style sheet.
        virtual std::string style() const = 0;
        // The edition's configuration category.
        virtual std::string category() const = 0;
        // Token PIN prompt; a Boost format string with %1% for the device label.
        virtual std::string pinPrompt() const = 0;
        // Device label; a Boost format string with %1% (label) and %2% (serial number).
        virtual std::string entity() const = 0;
        // Label of the PIN dialog's "remember" check box for tokens.
        virtual std::string rememberPinText() const = 0;
        virtual std::string signProgressText() const = 0;
        virtual std::string signOkText() const = 0;
        // Qt resource path of the edition's file of that name.
        virtual std::string resource(boost::string_view name) const = 0;
        // Display name of a signature type; empty when unknown.
        virtual std::string signatureAlias(boost::string_view type) const = 0;
    };

    // The deliverable's registry; the first call of either form picks the edition.
    static GuiRegistry& instance();
    // The same registry; the category counts only when this is the very first call.
    static GuiRegistry& instance(boost::string_view category);

    // An empty category means the one of the current configuration file; an unknown one the main edition.
    explicit GuiRegistry(boost::string_view category);
    ~GuiRegistry();
    GuiRegistry(const GuiRegistry&) = delete;
    GuiRegistry& operator=(const GuiRegistry&) = delete;

    // The chosen edition is the second one ("tavrin.plugin"), whose windows have their own layouts.
    bool isSecondEdition() const;

    // Category to edition.
    std::map<std::string, boost::shared_ptr<Impl>> impls;
    // The chosen edition; never null.
    boost::shared_ptr<Impl> impl;
};

// The main edition, "korvo.plugin".
class KorvoPluginGuiRegistryImpl : public GuiRegistry::Impl {
public:
    std::string name() const override;
    std::string style() const override;
    std::string category() const override;
    std::string pinPrompt() const override;
    std::string entity() const override;
    std::string rememberPinText() const override;
    std::string signProgressText() const override;
    std::string signOkText() const override;
    std::string resource(boost::string_view name) const override;
    std::string signatureAlias(boost::string_view type) const override;
};

// The second edition, "tavrin.plugin".
class TavrinPluginGuiRegistryImpl : public GuiRegistry::Impl {
public:
    std::string name() const override;
    std::string style() const override;
    std::string category() const override;
    std::string pinPrompt() const override;
    std::string entity() const override;
    std::string rememberPinText() const override;
    std::string signProgressText() const override;
    std::string signOkText() const override;
    std::string resource(boost::string_view name) const override;
    std::string signatureAlias(boost::string_view type) const override;
};

}  // namespace korvo::plugin::ui
