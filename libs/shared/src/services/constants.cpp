/*
 * Builds the shared constant tables and templates during static initialisation: sets of picture
 * and movie extensions, a map from file extension to icon resource, and the prefilled session
 * configuration and message. Each of the last three comes from a helper that runs once and whose
 * result is then const, so later readers share it without changing it.
 */
#include "shared/constants.h"
#include "shared/version.h"

#include <initializer_list>
#include <utility>

namespace korvo::plugin::constant {

namespace {

const char iconFolder[] = ":/file_extension/";

std::map<std::string, std::string, std::less<>> makeIcons() {
    std::map<std::string, std::string, std::less<>> icons;
    // extensions whose icon is named after themselves
    for (const char* extension :
         {aviExtension, bmpExtension, crtExtension, csrExtension, csvExtension, docExtension, exeExtension,
          flvExtension, gifExtension, ".gz",        htmExtension, jpgExtension, keyExtension, mkvExtension,
          movExtension, mp4Extension, mpgExtension, odsExtension, pcxExtension, pdfExtension, pngExtension,
          ppsExtension, pptExtension, rarExtension, rtfExtension, runExtension, sigExtension, tgzExtension,
          tifExtension, txtExtension, xlsExtension, xmlExtension, zipExtension, unwExtension}) {
        // Skipping the leading dot turns ".gz" into ":/file_extension/gz.png"; an entry in this
        // list must therefore start with a dot.
        icons.emplace(extension, std::string(iconFolder) + (extension + 1) + ".png");
    }
    // Extensions that borrow another type's icon, given without dot or suffix. The empty extension
    // maps to "unw", which serves files that have none.
    const std::pair<const char*, const char*> shared[] = {
        {cerExtension, "crt"},  {docxExtension, "doc"}, {docmExtension, "doc"},        {htmlExtension, "htm"},
        {jpegExtension, "jpg"}, {jpeExtension, "jpg"},  {jfifExtension, "jpg"},        {ppsxExtension, "pps"},
        {pptxExtension, "ppt"}, {pptmExtension, "ppt"}, {tiffExtension, "tif"},        {xlsxExtension, "xls"},
        {xlsmExtension, "xls"}, {p7sExtension, "unw"},  {xmldsigExtension, "xml+sig"}, {"", "unw"},
    };
    // emplace keeps an entry that is already there, so an extension also named in the first list
    // would retain its own icon.
    for (const auto& [extension, icon] : shared) {
        icons.emplace(extension, std::string(iconFolder) + icon + ".png");
    }
    return icons;
}

format::Config makeSessionConfig() {
    format::Config config;
    config.format = {"core", version, "plugin", "provides core functionality for plugin"};
    // A dependency is described by its type alone; its other fields keep their defaults.
    for (const char* type : {"crypto", "system", "nmh", "ws", "rutoken", "jacarta", "esmart"}) {
        format::Config dependency;
        dependency.format.type = type;
        config.dependencies.insert(std::move(dependency));
    }
    return config;
}

format::Message makeMessage() {
    format::Message message;
    message.id = "id";
    message.node = "node";
    message.module.version = "1.0.0.0";
    message.meta.format.type = "message";
    message.meta.format.version = "1.0.0.0";
    message.meta.content.type = "application/json";
    message.meta.content.charset = "utf8";
    return message;
}

}  // namespace

// Built in this order when the image is initialised.
const std::set<std::string, std::less<>> image_file_extensions{pngExtension, bmpExtension, jpgExtension, jpegExtension};
// The transparent comparator lets lookups take a string view or literal without building a
// std::string.
const std::set<std::string, std::less<>> movie_file_extensions{gifExtension, ".mng"};
const std::map<std::string, std::string, std::less<>> file_extension_icons = makeIcons();
const format::Config sessionConfig = makeSessionConfig();
const format::Message message = makeMessage();

}  // namespace korvo::plugin::constant
