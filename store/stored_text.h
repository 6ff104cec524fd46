// How a JSON value from the page is stored in a TEXT column, private to the
// store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace store {

// nullopt for null (stored as NULL); a string unchanged; an integer as its
// decimal digits; true as "1", false as "0"; a number with a fraction in the
// shortest form that reads back as the same double ("14.5", "2.0", "1e+16",
// "NaN"). An integer outside the signed 64-bit range, an array or an object
// throws std::invalid_argument whose message begins with `what`.
std::optional<std::string> stored_text(const json::Value& value, std::string_view what);

}  // namespace store
