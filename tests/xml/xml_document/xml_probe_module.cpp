// A stand-in for the crypto module as far as the XML platforms go: a library with its own copy of the XML library,
// which starts the platforms the way the module's constructor does (a function-local initialiser) and then works
// with a document. The platform suite loads two copies of it at once, as two editions' plug-ins are.
#include "xml_document/xml_document.h"
#include "xml_document/xml_global_initializer.h"

#include <memory>
#include <string>

namespace {

namespace xml = korvo::plugin::xml;

int work() {
    xml::XmlDocument document(boost::string_view("<Документ><Подпись Id=\"a\">текст</Подпись></Документ>"));
    const auto id = document.valueRequest(L"//Подпись/@Id");
    const std::string written = document.content<std::string>(xml::XmlDocument::Encoding::Windows1251);
    const xml::XmlDocument again{boost::string_view(written)};
    return id == std::wstring(L"a") && again.root().firstChild().valueImpl() == L"текст" ? 0 : 1;
}

// Built on first use, thread-safely, like the module's; a plug-in copy is never unloaded, so the end of its life is
// korvo_xml_probe_stop() here and the exit of the process there.
std::unique_ptr<xml::XmlGlobalInitializer>& initializer() {
    static std::unique_ptr<xml::XmlGlobalInitializer> instance = std::make_unique<xml::XmlGlobalInitializer>();
    return instance;
}

}  // namespace

// 0 when the document round trip worked, 1 when it gave a wrong result, 2 when it failed.
extern "C" __attribute__((visibility("default"))) int korvo_xml_probe() {
    try {
        if (!initializer()) {
            return 2;
        }
        return work();
    } catch (...) {
        return 2;
    }
}

// Ends this copy's use of the platforms.
extern "C" __attribute__((visibility("default"))) void korvo_xml_probe_stop() {
    initializer().reset();
}
