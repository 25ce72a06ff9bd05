/*
 * Gives pages their link to the host and adapts each page's content-security policy to it. Event
 * delivery runs the other way: the host evaluates a generated call that reaches the handlers
 * registered in the page. A policy string is split into directives, extended in that list and
 * joined again, so separators come out normalised.
 */
#include "shell/gtk/page_policy.hpp"

#include <vector>

#include "base/json.hpp"

namespace shell::gtk {

namespace {

// A second run in the same frame returns early, since redefining the frozen, non-configurable
// property would throw. Each listen call wraps its handler in a new closure, so one function
// registered twice is called twice and removed separately. Emitting walks a copy of the set, so
// handlers may unsubscribe meanwhile, and one that throws does not stop the rest. A refused
// command rejects with the response text itself, not an Error.
constexpr std::string_view bridge = R"js((() => {
  "use strict";
  if (window.__KELO_HOST__) return;
  const listeners = new Map();
  function invoke(command, args = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const url = "ipc://localhost/" + encodeURIComponent(command) + (raw ? "?raw" : "");
    // text/plain keeps the request simple, so that frames of other origins need no
    // preflight and still hear the refusal.
    return fetch(url, {
      method: "POST",
      headers: { "Content-Type": "text/plain" },
      body: raw ? args : JSON.stringify(args === undefined ? null : args),
    }).then(async (response) => {
      const text = await response.text();
      if (response.ok) return text === "" ? null : JSON.parse(text);
      throw text;
    });
  }
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(event).add(entry);
    return () => listeners.get(event).delete(entry);
  }
  function emit(event, payload) {
    for (const handler of [...(listeners.get(event) || [])]) {
      try { handler(payload); } catch (error) { console.error(error); }
    }
  }
  Object.defineProperty(window, "__KELO_HOST__", {
    value: Object.freeze({ invoke, listen, __emit: emit }),
    writable: false,
    configurable: false,
  });
})();
)js";

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// One policy entry; sources stays empty for a directive that has a name alone.
struct Directive {
    std::string name;
    std::string sources;
};

std::vector<Directive> split_policy(std::string_view csp) {
    std::vector<Directive> directives;
    while (!csp.empty()) {
        const auto end = csp.find(';');
        const std::string_view part = trim(csp.substr(0, end));
        // Without a further semicolon the rest becomes empty, which ends the loop.
        csp = end == std::string_view::npos ? std::string_view{} : csp.substr(end + 1);
        if (part.empty()) continue;
        const auto space = part.find_first_of(" \t");
        Directive directive;
        directive.name = std::string(part.substr(0, space));
        if (space != std::string_view::npos) directive.sources = std::string(trim(part.substr(space)));
        directives.push_back(std::move(directive));
    }
    return directives;
}

// Adds `extra` to directive `name`, or to a copy of default-src when the policy has no
// such directive; a policy with neither restricts nothing there and stays as it is.
void extend(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& extra) {
    auto find = [&](std::string_view wanted) {
        for (auto& directive : directives) {
            if (directive.name == wanted) return &directive;
        }
        return static_cast<Directive*>(nullptr);
    };
    Directive* target = find(name);
    if (!target) {
        // This pointer is into the vector and may dangle after the push below, so the sources are
        // copied first and the target is taken afresh.
        const Directive* fallback = find("default-src");
        if (!fallback) return;
        directives.push_back(Directive{std::string(name), fallback->sources});
        target = &directives.back();
    }
    // 'none' admits nothing, and stays so only when nothing is added.
    if (target->sources == "'none'") target->sources.clear();
    for (const auto& source : extra) {
        if (!target->sources.empty()) target->sources += ' ';
        target->sources += source;
    }
}

}  // namespace

std::string_view host_bridge_script() { return bridge; }

// The event name is quoted as JSON, but the payload is inserted verbatim and must already be valid
// JSON. Frames without the bridge ignore the call.
std::string emit_script(std::string_view event, std::string_view payload_json) {
    return "window.__KELO_HOST__ && window.__KELO_HOST__.__emit(" + base::to_json_compact(base::Json(event)) + ", " +
           std::string(payload_json) + ");";
}

std::string page_policy(std::string_view csp, std::span<const std::string_view> script_hashes) {
    auto directives = split_policy(csp);
    extend(directives, "script-src", std::vector<std::string>(script_hashes.begin(), script_hashes.end()));
    extend(directives, "connect-src", {std::string(ipc_origin)});
    std::string policy;
    for (const auto& directive : directives) {
        if (!policy.empty()) policy += "; ";
        policy += directive.name;
        if (!directive.sources.empty()) policy += ' ' + directive.sources;
    }
    return policy;
}

}  // namespace shell::gtk
