#include "crypto_core/xml_transforms.h"

#include "crypto_core/crypto_constants.h"

#include <algorithm>

namespace korvo::plugin::crypto {

const std::vector<XmlTransform>& xmlTransforms() {
    namespace c = constant;
    using Kind = XmlTransformKind;
    using Place = XmlTransformPlace;
    // Signing writes the three a signature kind needs; a check reads every canonical form besides. XPath and XSLT are
    // in no row: they would run code of the document's author.
    static const std::vector<XmlTransform> table{
        // URI, request alias, kind, whether it is exclusive, place; whether signing may add it, a check accepts it,
        // the stream prepares it
        {c::uri_envelope, "urienvelope", Kind::enveloped, false, Place::first, true, true, true},
        {c::uri_exc_c14n_noc, "uriexcc14nnoc", Kind::canonicalization, true, Place::any, true, true, true},
        {c::uri_exc_c14n_com, "", Kind::canonicalization, true, Place::any, false, true, false},
        {c::uri_c14n_noc, "", Kind::canonicalization, false, Place::any, false, true, false},
        {c::uri_c14n_com, "", Kind::canonicalization, false, Place::any, false, true, false},
        {c::uri_c14n11_noc, "", Kind::canonicalization, false, Place::any, false, true, false},
        {c::uri_c14n11_com, "", Kind::canonicalization, false, Place::any, false, true, false},
        {c::uri_smev_transform, "urismevtransform", Kind::smev, false, Place::last, true, true, true},
    };
    return table;
}

const XmlTransform* findXmlTransform(std::string_view uri) {
    const auto& table = xmlTransforms();
    const auto found =
        std::find_if(table.begin(), table.end(), [uri](const XmlTransform& row) { return row.uri == uri; });
    return found != table.end() ? &*found : nullptr;
}

}  // namespace korvo::plugin::crypto
