// The page side of the bridge, the same for every web engine that offers
// window.webkit.messageHandlers with replies (WebKitGTK, WKWebView).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Script that defines window.Api (frozen) before any page script runs: one
// method per name in methods, each posting "name\nargs-as-JSON-array" to the
// message handler handler_name and returning a promise of the answer. The
// answer is JSON text, where the bare words NaN, Infinity and -Infinity are
// read as those numbers. A call that can't be sent (no handler, arguments
// JSON.stringify refuses) rejects with a message that starts with the name.
std::string bridge_script(std::string_view handler_name, const std::vector<std::string>& methods);

// The body of a function of one string argument `a`, JSON text read as the
// answers above are, that calls the page's global function `function` with
// the value it denotes; with if_defined, only when the page has one. For
// the engine's call of a function with arguments passed as values, so that
// a large argument is read as data rather than compiled as script.
std::string page_call_body(const std::string& function, bool if_defined);

}  // namespace platform
