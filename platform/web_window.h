// The main window: one web view showing one page, carrying calls from the
// page to the native side and script back into the page.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A call from the page: the operation's name and its arguments as JSON text
// (an array), exactly as the page-side shim wrote them. Exactly one of
// resolve/reject must be called, once, from any thread; the window carries
// the answer to the page on its main thread. result_json is JSON text (bare
// NaN, Infinity and -Infinity allowed); the page's promise resolves with the
// value it denotes. A call dropped without an answer is rejected.
struct BridgeCall {
  std::string name;
  std::string args_json;
  std::function<void(std::string result_json)> resolve;
  std::function<void(std::string message)> reject;
};

// Receives the page's calls. Called on the main thread; must not block
// (hand long work to another thread and reply from there).
class BridgeHandler {
 public:
  virtual ~BridgeHandler() = default;
  virtual void handle(BridgeCall call) = 0;
};

struct WindowOptions {
  std::string title;
  std::string page_path;        // absolute file path of the page
  int width = 0;
  int height = 0;
  std::string background;       // "#rrggbb"
  bool debug = false;           // inspector and developer extras
  bool automation = false;      // allow a WebDriver session to drive the view
  // Memory (MB) the page's content should stay within: past about 40 % of
  // it the engine gives back its caches and asks for a collection of its
  // script heap (run when the engine's own rule allows). 0: the engine's
  // own judgement.
  unsigned page_memory_mb = 0;
  // Methods of the page's window.Api; each sends its name and arguments to
  // the BridgeHandler and returns a promise of the answer.
  std::vector<std::string> bridge_methods;
};

// Shows one page and carries messages both ways. Everything but post() and
// call_function() must be called on the main thread; those two are safe
// from any thread, also after the loop has returned (the task is then
// dropped).
class WebWindow {
 public:
  virtual ~WebWindow() = default;
  // Evaluates script text in the page; its result is ignored. Main thread.
  virtual void evaluate_script(std::string script) = 0;
  // Calls the page's global function `function` with one argument, the
  // value that argument_json (JSON text; the bare words NaN, Infinity and
  // -Infinity allowed) denotes; with if_defined, only when the page has such
  // a function. The window's PageChannel carries it (see
  // platform/page_channel.h): as data the page reads, in pieces when long,
  // in the order made from one thread. The result is ignored. Any thread;
  // a long text is split on the calling thread.
  virtual void call_function(const std::string& function, std::string argument_json, bool if_defined) = 0;
  // Runs task on the main thread, soon. Any thread.
  virtual void post(std::function<void()> task) = 0;
  // Shows the window, above the others, and gives it the focus: what the
  // user asked for by a click elsewhere (a notification). activation_token
  // is what the desktop gave with that click to let the program take the
  // focus, or "" (the desktop may then only mark the window). Main thread.
  virtual void present(const std::string& activation_token) = 0;
  // Shows the window and runs the event loop until the window is closed.
  virtual void run() = 0;
};

// Which links leave the page for the system browser: https addresses only.
// The page holds its links and pictures to this rule before it asks
// abrir_link_externo to open one (Quorvel.httpsUrl in resources/util.js),
// and the window holds to it for a link the user clicks that the page left
// to the web view. abrir_link_externo itself opens whatever it is given.
inline bool opens_in_browser(std::string_view address) { return address.starts_with("https://"); }

}  // namespace platform
