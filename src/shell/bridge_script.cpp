/*
 * Produces the JavaScript that links the page to the shell. In it, invoke gives a call the next
 * id, parks its promise in pending and queues it; post sends the queue as one message, [token,
 * calls]. Replies come back through the receiver's b, which settles the parked promise by id or
 * hands an event to the callbacks set by listen. An answer whose id is no longer pending is
 * dropped. bridge_script puts the run's token into the fixed text.
 */
#include "shell/bridge_script.h"

#include "core/page_outbox.h"

namespace caldrow {
namespace {

// Only the top frame of our own origin gets the bridge; frames of any other origin never see
// the token, so their messages are refused by the shell.
constexpr std::string_view kScript = R"JS((() => {
  if (window.top !== window || location.origin !== "caldrow://localhost" || window.__CALDROW__) return;
  const channel = window.webkit.messageHandlers.caldrow;
  const token = __TOKEN__;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const reason = (error) => String((error && error.message) || error);

  // The calls of one turn of the page's loop go as one message, and the shell answers those it can
  // at once in one delivery: a page that asks many things together wakes both processes once.
  // A call marked immediate leaves at once, with the calls queued before it: a turn can be long
  // (the terminal emulator parses for up to a frame's time in one), and what such a call says
  // (a terminal's returned credit) would otherwise wait for its end while the page runs dry.
  let queued = [];
  function post() {
    if (queued.length === 0) return;  // an immediate call took this turn's calls along
    const calls = queued;
    queued = [];
    try {
      channel.postMessage([token, calls]);
    } catch (error) {
      for (const [id] of calls) {
        const call = pending.get(id);
        pending.delete(id);
        call.reject(reason(error));
      }
    }
  }

  function invoke(cmd, args, options) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let call;
      try {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          const bytes = args instanceof ArrayBuffer
            ? new Uint8Array(args)
            : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
          let binary = "";
          for (let i = 0; i < bytes.length; i += 0x8000) {
            binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
          }
          call = [id, String(cmd), null, btoa(binary)];
        } else {
          call = [id, String(cmd), JSON.stringify(args === undefined ? {} : args)];
        }
      } catch (error) {
        reject(reason(error));
        return;
      }
      pending.set(id, { resolve, reject });
      const first = queued.push(call) === 1;
      if (options && options.immediate) post();
      else if (first) queueMicrotask(post);
    });
  }

  // Registered at once, so the unlisten function works from the moment it is returned.
  function listen(event, cb) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = { cb };
    set.add(entry);
    return () => {
      const current = listeners.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) listeners.delete(event);
    };
  }

  function answer(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      try {
        entry.cb(payload);
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  // The shell's batches: JSON text, an array of answers [id, ok, value] and events ["name",
  // payload] in the order they happened.
  const receiver = {
    b(text) {
      for (const message of JSON.parse(text)) {
        if (typeof message[0] === "string") emit(message[0], message[1]);
        else answer(message[0], message[1], message[2]);
      }
    },
  };
  Object.defineProperty(window, "__CALDROW_IPC__", { value: Object.freeze(receiver) });
  Object.defineProperty(window, "__CALDROW__", {
    value: Object.freeze({ invoke, listen }),
    enumerable: true,
  });
})();
)JS";

}  // namespace

// make_web_context hashes the text returned here and gives the hash to the asset scheme, so the
// result must depend on the token alone: a value that changes between calls, such as a time or a
// counter, would leave the hash describing a different script.
std::string bridge_script(std::string_view token) {
    std::string script(kScript);
    // The marker must stay in kScript: without it find gives npos and replace throws
    // std::out_of_range. Only the first match is replaced, so the name must not turn up earlier in
    // the script, not even in one of its comments.
    const std::string_view marker = "__TOKEN__";
    // The script has no quotes around the marker, so js_string has to supply a complete string
    // literal; the nine marker characters give way to it.
    script.replace(script.find(marker), marker.size(), js_string(token));
    return script;
}

}  // namespace caldrow
