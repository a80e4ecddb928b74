#pragma once

#include "core/logger.h"
#include "core/utf8.h"

#include <rapidjson/document.h>

#include <memory>
#include <string>

namespace ondrix {

// Every value of an archive entry is outside input: its JSON type is tested before anything is read from it
// (RapidJSON's getters assume the type and read garbage otherwise).

// "null", "false", "true", "object", "array", "string" or "number".
std::string jsonTypeName(const rapidjson::Value& value);

// The value as JSON text; a value nested too deep to print safely gives a short note instead.
std::string jsonText(const rapidjson::Value& value, bool pretty);

// The first member of that exact name (bytes and length), or nullptr; nullptr as well when the value is no object.
const rapidjson::Value* findMember(const rapidjson::Value& object, const char* key);

// The text of a JSON string up to its first zero byte, as a text field keeps it: valid UTF-8, each bad byte U+FFFD
// (an archive's texts are not checked when it is parsed, and every text a grid keeps must read in Python). Names,
// idtags and references all pass here, so an idtag and the references to it change alike.
inline std::string jsonString(const rapidjson::Value& value) {
    return validUtf8(std::string(value.GetString()));
}

// Error entry for a member whose JSON type does not fit its key: the device, the key as property, the type found
// and the one expected.
void logWrongType(Logger& logger, const std::string& device, const std::string& key, const rapidjson::Value& value,
                  const char* expected);

// Reads the keys of one element into the fields of one device. An absent key changes nothing; a key of the wrong
// JSON type is an Error entry and changes nothing; enumeration conversions throw on texts that are no member.
class JsonFields {
public:
    // device_name is read at every entry made, so it follows a "name" key read earlier.
    JsonFields(const rapidjson::Value& object, Logger& logger, const std::string& device_name)
        : object_(object), logger_(logger), device_name_(device_name) {}

    const rapidjson::Value& object() const { return object_; }
    const rapidjson::Value* get(const char* key) const { return findMember(object_, key); }
    Logger& logger() const { return logger_; }
    const std::string& device_name() const { return device_name_; }

    bool text(const char* key, std::string& field) const;
    bool number(const char* key, double& field) const;
    // Only the literal true is true; any other value is false, never an error.
    bool boolean(const char* key, bool& field) const;

    template <typename E, typename Convert> bool enumText(const char* key, E& field, Convert convert) const {
        const rapidjson::Value* value = textMember(key);
        if (value == nullptr) {
            return false;
        }
        field = convert(jsonString(*value));
        return true;
    }

    // Resolves an idtag text; "None" and unknown idtags resolve to an empty pointer, which replaces the field.
    template <typename P, typename Resolve>
    bool reference(const char* key, std::shared_ptr<P>& field, Resolve resolve) const {
        const rapidjson::Value* value = textMember(key);
        if (value == nullptr) {
            return false;
        }
        field = resolve(jsonString(*value));
        return true;
    }

private:
    // The member when present and a string; a member of another type is logged.
    const rapidjson::Value* textMember(const char* key) const;

    const rapidjson::Value& object_;
    Logger& logger_;
    const std::string& device_name_;
};

} // namespace ondrix
