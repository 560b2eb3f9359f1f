#pragma once

#include "crypto_core/crypto_wrapper.h"
#include "crypto_core/device_wrapper.h"

#include "shared/file_info.h"
#include "shared/json/binding.h"

#include <boost/shared_ptr.hpp>

#include <forward_list>
#include <map>
#include <set>
#include <string>
#include <utility>

// Listing results in JSON: the views of providers, devices and certificates written as arrays in view order, the
// answer of the signature methods, and the flat text form of a view that the field filters and
// "certificateFields" work on.
namespace korvo::plugin::crypto::format {

// The answer of "signatureV2": the signing certificate's view and one signature file per signed file, in the
// order of the request's files. "signature" answers with the list alone.
struct SignatureResponse {
    explicit SignatureResponse(Wrapper<ICertificate> certificate) : certificate(std::move(certificate)) {}

    Wrapper<ICertificate> certificate;
    std::forward_list<FileInfo> signatures;
};

template <class Io>
void json_io(Io& io, SignatureResponse& r) {
    io& json_dto::mandatory("certificate", r.certificate) & json_dto::mandatory("signatures", r.signatures);
}

}  // namespace korvo::plugin::crypto::format

namespace korvo::plugin::json_dto {

// Top-level keys of a view to their texts.
using FlatMap = std::map<std::string, std::string>;

// The text of one JSON value of a view: a string as it is; an array as each element's text followed by ";";
// an object as its compact JSON text.
std::string flatten(const rapidjson::Value& value);

// The flat map of the object's view: the members that `keys` names, in the keys' order (a key the view lacks is
// left out), or every member when `keys` is empty. The first pair for a key wins.
FlatMap to_wrapper(const crypto::IProvider& provider, const std::set<std::string>& keys);
FlatMap to_wrapper(const cryptoki::Device& device, const std::set<std::string>& keys);
FlatMap to_wrapper(const crypto::ICertificate& certificate, const std::set<std::string>& keys);

}  // namespace korvo::plugin::json_dto

namespace korvo::plugin::module {

// A listing as its JSON array: one view per object in the set's order, inserted into a set of views, so views
// that the view order holds equal are written once (the first stays). Empty pointers are skipped.
std::string toJson(const std::set<boost::shared_ptr<crypto::IProvider>>& providers);
std::string toJson(const std::set<boost::shared_ptr<cryptoki::Device>>& devices);
std::string toJson(const std::set<boost::shared_ptr<crypto::ICertificate>>& certificates);

}  // namespace korvo::plugin::module
