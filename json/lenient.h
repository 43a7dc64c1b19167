// Lenient reading of request bodies and schema files: a decoding problem is
// never an error, whatever cannot be taken stays empty.
#ifndef KORVO_JSON_LENIENT_H_
#define KORVO_JSON_LENIENT_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "json/decode_bound.h"

namespace jsonio {

// Parses text; null for text that is not one well-formed JSON value.
// Integers that fit in 64 bits stay integers; other numbers become the
// nearest double (correctly rounded), and a number past the double range,
// which no double holds, becomes null.
boost::json::value ParseLenient(std::string_view text);

// The same within bound: null as well once the values made (and the
// parser's working stack) would pass it. The values counted are given back
// to bound as they are freed while it decodes; the value returned counts
// with bound no more.
boost::json::value ParseLenient(std::string_view text, DecodeBound& bound);

// For text holding one well-formed JSON object: each member's value as it
// stands in the text, by decoded key (a repeated key keeps its last value,
// as ParseLenient does). Empty for anything else.
std::map<std::string, std::string> MemberTexts(std::string_view text);

// MemberTexts without the members whose value is a string, each key and
// text taken from bound before it is held; nullopt once bound refuses.
std::optional<std::map<std::string, std::string>> NonStringMemberTexts(std::string_view text,
                                                                       DecodeBound& bound);

// The value of the last member of obj whose key equals key without regard to
// ASCII letter case and whose value has string type; "" when there is none.
// (A member of another type is skipped, as a field keeps its value when a
// mistyped member is met.)
std::string StringField(const boost::json::value& obj, std::string_view key);

// The last member whose key matches key without regard to case; nullptr when
// none or when obj is not an object.
const boost::json::value* FindField(const boost::json::value& obj, std::string_view key);

}  // namespace jsonio

#endif  // KORVO_JSON_LENIENT_H_
