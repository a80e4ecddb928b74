/*
 * Reads typed values out of JSON objects and turns JSON values into text for messages. The readers
 * of JsonFields share one pattern: find the member, return false when it is missing, and write the
 * caller's field only on success. The text and number readers log a value of the wrong type under
 * the device's name and the key. Printing first measures the nesting, because the writers recurse.
 */
#include "io/json_fields.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <utility>
#include <vector>

namespace ondrix {

namespace {

// The writers recurse once per level; beyond this the text is not worth the stack.
constexpr std::size_t max_print_depth = 200;

// Walks the tree with its own stack instead of recursion, so measuring a deep value cannot itself
// exhaust the call stack. The root counts as level 1: [[1]] has depth 2, since numbers, strings
// and other plain values are not pushed.
bool nestedWithin(const rapidjson::Value& root, std::size_t limit) {
    std::vector<std::pair<const rapidjson::Value*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        // Copied, not bound by reference: pop_back destroys the entry, and the pushes below may
        // move the vector's storage.
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > limit) {
            return false;
        }
        if (value->IsArray()) {
            for (const auto& element : value->GetArray()) {
                if (element.IsArray() || element.IsObject()) {
                    pending.emplace_back(&element, depth + 1);
                }
            }
        } else if (value->IsObject()) {
            for (const auto& member : value->GetObject()) {
                if (member.value.IsArray() || member.value.IsObject()) {
                    pending.emplace_back(&member.value, depth + 1);
                }
            }
        }
    }
    return true;
}

} // namespace

std::string jsonTypeName(const rapidjson::Value& value) {
    switch (value.GetType()) {
    case rapidjson::kNullType:
        return "null";
    case rapidjson::kFalseType:
        return "false";
    case rapidjson::kTrueType:
        return "true";
    case rapidjson::kObjectType:
        return "object";
    case rapidjson::kArrayType:
        return "array";
    case rapidjson::kStringType:
        return "string";
    case rapidjson::kNumberType:
        return "number";
    }
    // Reached for a type value outside the cases above; without it the function could end without
    // returning a string.
    return "unknown";
}

std::string jsonText(const rapidjson::Value& value, bool pretty) {
    // Has to run before a writer is made, since Accept recurses through the value. A value at
    // exactly the limit is still printed; a deeper one is replaced by a short notice.
    if (!nestedWithin(value, max_print_depth)) {
        return "<JSON value nested deeper than " + std::to_string(max_print_depth) + " levels>";
    }
    rapidjson::StringBuffer buffer;
    if (pretty) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        writer.SetIndent(' ', 2);
        value.Accept(writer);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        value.Accept(writer);
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

const rapidjson::Value* findMember(const rapidjson::Value& object, const char* key) {
    // FindMember requires an object, so any other value is answered here as if the key were
    // absent. The pointer returned points into the object and is good only while the document
    // lives and is not changed.
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

void logWrongType(Logger& logger, const std::string& device, const std::string& key, const rapidjson::Value& value,
                  const char* expected) {
    // Logs the name of the type found, not the value, so a large object does not end up in the
    // log. For a boolean that name is "true" or "false".
    logger.add_error("Wrong JSON type", device, jsonTypeName(value), expected, std::string(), std::string(), key);
}

// Tells the two failures apart for the logger: a missing key gives nullptr silently, a value that
// is not a string gives nullptr after an entry.
const rapidjson::Value* JsonFields::textMember(const char* key) const {
    const rapidjson::Value* value = get(key);
    if (value == nullptr) {
        return nullptr;
    }
    if (!value->IsString()) {
        logWrongType(logger_, device_name_, key, *value, "string");
        return nullptr;
    }
    return value;
}

bool JsonFields::text(const char* key, std::string& field) const {
    const rapidjson::Value* value = textMember(key);
    if (value == nullptr) {
        return false;
    }
    field = jsonString(*value);
    return true;
}

bool JsonFields::number(const char* key, double& field) const {
    const rapidjson::Value* value = get(key);
    if (value == nullptr) {
        return false;
    }
    if (!value->IsNumber()) {
        logWrongType(logger_, device_name_, key, *value, "number");
        return false;
    }
    // Integers pass IsNumber too and are converted, so 5 and 5.0 give the same field.
    field = value->GetDouble();
    return true;
}

bool JsonFields::boolean(const char* key, bool& field) const {
    const rapidjson::Value* value = get(key);
    if (value == nullptr) {
        return false;
    }
    // A present value other than JSON true, such as 1, "true" or null, stores false and logs
    // nothing. The result tells the caller that the key was there, not that the flag is set.
    field = value->IsTrue();
    return true;
}

} // namespace ondrix
