// Decoding a JSON body into a record of string fields without building the
// rest of it: only the values the record keeps are held, so that what a
// body makes stays within a DecodeBound however it is shaped.
#ifndef KORVO_JSON_FIELDS_H_
#define KORVO_JSON_FIELDS_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode_bound.h"

namespace jsonio {

// For each name, what StringField(ParseLenient(text), name) gives: the value
// of the last member (in the order Boost.JSON keeps an object: a repeated
// key in the place of its first occurrence, with its last value) whose key
// equals name without regard to ASCII letter case and whose value is a
// string; "" when there is none. Every field is "" when text is not one
// well-formed JSON object, or when the values kept would pass bound.
std::vector<std::string> StringFields(std::string_view text,
                                      std::initializer_list<std::string_view> names,
                                      DecodeBound& bound);

}  // namespace jsonio

#endif  // KORVO_JSON_FIELDS_H_
