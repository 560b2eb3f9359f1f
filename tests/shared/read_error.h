#pragma once

#include "shared/json/binding.h"

#include <string>

namespace korvo::plugin::jsontest {

// The text with which reading `text` as a Record fails, or "<no error>".
template <class Record>
std::string readError(const std::string& text, json_dto::bom_t bom = json_dto::bom_t::reject) {
    try {
        json_dto::from_json<Record>(text, bom);
    } catch (const json_dto::ex_t& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace korvo::plugin::jsontest
