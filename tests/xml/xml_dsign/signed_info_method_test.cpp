// SignedInfo is canonicalised as its CanonicalizationMethod says, parameters included: an exclusive method's
// ec:InclusiveNamespaces PrefixList (as WS-Security and SAML signers write it) puts the listed prefixes in scope on
// ds:SignedInfo, as libxml2 and xmlsec1 render them; any other element in the method is refused. On the parsed
// document and on the stream alike, judged by libxml2 and the openssl tool.
#include "xml_signature_fixture.h"

#include "crypto_core/crypto_constants.h"

#include <testsupport/xml_signature_judge.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo::plugin::xml_test::method {
namespace {

namespace c = crypto::constant;
namespace testsupport = korvo::plugin::testsupport;

// A SOAP message whose envelope declares the namespaces a signer lists, and a header that declares one again.
const std::string envelope = R"(<?xml version="1.0" encoding="UTF-8"?>
<s:Envelope xmlns:s="urn:soap" xmlns:u="urn:util" xmlns="urn:default" xmlns:x="urn:unused">
  <s:Header><s:Security xmlns:u="urn:util-2"/></s:Header>
  <s:Body><Item>первый</Item></s:Body>
</s:Envelope>
)";

const std::string exclusiveMethod = R"(<ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#")";
const std::string listNamespace = R"(xmlns:ec="http://www.w3.org/2001/10/xml-exc-c14n#")";

std::string list(const std::string& prefixes) {
    return "<ec:InclusiveNamespaces " + listNamespace + " PrefixList=\"" + prefixes + "\"/>";
}

class SignedInfoMethod : public XmlSignatureTest {
protected:
    // The host's "gost" signature in the WS-Security header, its SignedInfo carrying the Id the independent signer
    // finds it by and its CanonicalizationMethod (with `algorithm`, empty: the host's) holding `content`.
    static std::string withMethod(const std::string& content, const std::string& algorithm = {}) {
        auto context = gost();
        context.signToElementXPath = "/s:Envelope/s:Header/s:Security";
        const std::string method =
            algorithm.empty() ? exclusiveMethod : R"(<ds:CanonicalizationMethod Algorithm=")" + algorithm + "\"";
        return changed(changed(sign(envelope, context), "<ds:SignedInfo>", R"(<ds:SignedInfo Id="signed-info">)"),
                       exclusiveMethod + "/>", method + ">" + content + "</ds:CanonicalizationMethod>");
    }

    // The answer of both roads, which must agree.
    static Answer bothRoads(const std::string& bytes) {
        const Answer answer = parsed(bytes);
        EXPECT_EQ(streamed(bytes), answer) << "the stream";
        return answer;
    }
};

TEST_F(SignedInfoMethod, APrefixListPutsTheListedPrefixesInScopeOnSignedInfoOnBothRoads) {
    struct Row {
        const char* name;
        std::string content;                // of the CanonicalizationMethod
        std::vector<std::string> prefixes;  // the list as the judge reads it
        bool rendersSome;                   // whether the list changes SignedInfo's form
        bool comments = false;
    };
    const Row rows[] = {
        {"two prefixes declared around the signature", list("s u"), {"s", "u"}, true},
        {"the default namespace", list("#default"), {"#default"}, true},
        {"a prefix, the default namespace and an unused one", list("s #default x"), {"s", "#default", "x"}, true},
        {"several spaces around and between", list("  s   u  "), {"s", "u"}, true},
        {"a prefix declared nowhere", list("unknown"), {"unknown"}, false},
        {"the prefix SignedInfo uses itself", list("ds"), {"ds"}, false},
        {"a comment and text beside the list", "<!-- note --> text " + list("u"), {"u"}, true},
        {"an empty list", list(""), {}, false},
        {"with comments", list("x s"), {"x", "s"}, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string edited = withMethod(row.content, row.comments ? c::uri_exc_c14n_com : "");
        // Signed over libxml2's form of SignedInfo with the listed declarations: good for the judge and for us.
        const std::string legitimate = resigned(edited, row.comments, row.prefixes);
        const auto verdict = testsupport::judgeXmlSignatureValues(legitimate, folder.path());
        EXPECT_TRUE(verdict.valid) << verdict.report;
        EXPECT_EQ(bothRoads(legitimate), Answer{{true}});
        // Signed over the form without them: false for the judge and for us where the list renders some.
        const std::string without = resigned(edited, row.comments);
        const bool judged = testsupport::judgeXmlSignatureValues(without, folder.path()).valid;
        EXPECT_EQ(judged, !row.rendersSome);
        EXPECT_EQ(bothRoads(without), Answer{{judged}});
    }
}

TEST_F(SignedInfoMethod, AnyOtherElementInTheMethodIsRefusedOnBothRoads) {
    struct Row {
        const char* name;
        std::string content;
        std::string algorithm;
    };
    const std::string inclusive = c::uri_c14n_noc;
    const Row rows[] = {
        {"an element of another namespace", R"(<x:Other xmlns:x="urn:x"/>)", ""},
        {"an element of another namespace after the list", list("s") + R"(<x:Other xmlns:x="urn:x"/>)", ""},
        {"a second list", list("s") + list("u"), ""},
        {"a list without PrefixList", "<ec:InclusiveNamespaces " + listNamespace + "/>", ""},
        {"a list in the signature's namespace", R"(<ds:InclusiveNamespaces PrefixList="s"/>)", ""},
        {"a list in no namespace", R"(<InclusiveNamespaces xmlns="" PrefixList="s"/>)", ""},
        {"a list of an inclusive method", list("s"), inclusive},
        {"a ds:Transform", R"(<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/>)", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Its value made over SignedInfo's exclusive form: what is asked for is a refusal, not a false signature.
        const std::string bytes = resigned(withMethod(row.content, row.algorithm), false);
        EXPECT_EQ(bothRoads(bytes).error, 20022);
    }
}

// A Reference's canonical transform holds the same parameters as SignedInfo's method, read by the same reader: any
// other element in it is refused on both roads before anything is digested, as in SignedInfo's method.
TEST_F(SignedInfoMethod, AnyOtherElementInAReferencesTransformIsRefusedOnBothRoads) {
    const std::string document = changed(envelope, "<s:Body>", R"(<s:Body Id="body">)");
    const std::string transform = R"(<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#")";
    struct Row {
        const char* name;
        std::string content;
        std::string algorithm;  // empty: exclusive
    };
    const Row rows[] = {
        {"an element of another namespace", R"(<x:Other xmlns:x="urn:x"/>)", ""},
        {"an element of another namespace before the list", R"(<x:Other xmlns:x="urn:x"/>)" + list("s"), ""},
        {"an element of another namespace after the list", list("s") + R"(<x:Other xmlns:x="urn:x"/>)", ""},
        {"a second list", list("s") + list("u"), ""},
        {"a list without PrefixList", "<ec:InclusiveNamespaces " + listNamespace + "/>", ""},
        {"a list in the signature's namespace", R"(<ds:InclusiveNamespaces PrefixList="s"/>)", ""},
        {"a list in no namespace", R"(<InclusiveNamespaces xmlns="" PrefixList="s"/>)", ""},
        {"a list of an inclusive form", list("s"), c::uri_c14n_noc},
        {"a list of Canonical XML 1.1", list("s"), c::uri_c14n11_noc},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto context = gost();
        context.transforms = {c::uri_exc_c14n_noc};
        context.referenceURI = "body";
        context.signToElementXPath = "/s:Envelope/s:Header/s:Security";
        const std::string algorithm = row.algorithm.empty() ? c::uri_exc_c14n_noc : row.algorithm;
        const std::string made =
            changed(sign(document, context), transform + "/>",
                    R"(<ds:Transform Algorithm=")" + algorithm + "\">" + row.content + "</ds:Transform>");
        const std::string bytes =
            resigned(changed(made, "<ds:SignedInfo>", R"(<ds:SignedInfo Id="signed-info">)"), false);
        EXPECT_EQ(bothRoads(bytes).error, 20022);
    }
}

// A list is read alike wherever it stands: as SignedInfo's parameter and as a Reference's exclusive transform's, blanks
// before, between and after the names included (the library's reader of a Reference's list made an empty name of a
// blank after the last one, taken for the default namespace where libxml2 takes none).
TEST_F(SignedInfoMethod, AListIsReadAlikeInSignedInfoAndInAReference) {
    const std::string document = changed(envelope, "<s:Body>", R"(<s:Body Id="body" xmlns:п="urn:cyrillic">)");
    const std::string transform = R"(<ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#")";
    struct Row {
        std::string list;
        std::vector<std::string> prefixes;  // as the judge reads it
    };
    const Row rows[] = {
        {"u", {"u"}},
        {"u ", {"u"}},
        {" u", {"u"}},
        {"u  s", {"u", "s"}},
        {"#default u ", {"#default", "u"}},
        // Tabs and line ends, which attribute-value normalisation keeps where they come as references.
        {"u&#9;s", {"u", "s"}},
        {"u&#10;s", {"u", "s"}},
        {"&#13;&#10;u&#9;", {"u"}},
        {"u&#9;#default&#10;", {"u", "#default"}},
        {"&#9; &#10;", {}},
        {"п u", {"п", "u"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("\"" + row.list + "\"");
        auto context = gost();
        context.transforms = {c::uri_exc_c14n_noc};
        context.referenceURI = "body";
        context.signToElementXPath = "/s:Envelope/s:Header/s:Security";
        std::string made =
            changed(sign(document, context), transform + "/>", transform + ">" + list(row.list) + "</ds:Transform>");
        made = changed(made, exclusiveMethod + "/>",
                       exclusiveMethod + ">" + list(row.list) + "</ds:CanonicalizationMethod>");
        const std::size_t value = made.find("<ds:DigestValue>") + std::string("<ds:DigestValue>").size();
        made.replace(value, made.find("</ds:DigestValue>") - value,
                     digestValue(testsupport::canonicalXmlOf(made, "body", true, false, row.prefixes)));
        made = resigned(changed(made, "<ds:SignedInfo>", R"(<ds:SignedInfo Id="signed-info">)"), false, row.prefixes);
        const auto verdict = testsupport::judgeXmlSignatures(made, folder.path());
        EXPECT_TRUE(verdict.valid) << verdict.report;
        EXPECT_EQ(bothRoads(made), Answer{{true}});
    }
}

}  // namespace
}  // namespace korvo::plugin::xml_test::method
