#pragma once

#include <rapidjson/document.h>

#include <stdexcept>
#include <string>

namespace ondrix::testing {

// Parses test JSON; a fixture that is not JSON is a fault of the test itself.
inline rapidjson::Document json(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (doc.HasParseError()) {
        throw std::logic_error("bad test JSON: " + text);
    }
    return doc;
}

} // namespace ondrix::testing
