// Injected into the embedded page before its own scripts: the one global
// object through which the page reaches the native side.
(function () {
  'use strict';
  if (window.__QEL__) return;
  var port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qel;
  var callbacks = new Map();
  var listeners = new Map();
  var nextId = 1;

  // An answer is 'o' and the JSON text of the value, or 'e' and the error
  // text. Both handlers are shared by every call, so that a call makes no
  // functions of its own.
  function settle(answer) {
    if (typeof answer === 'string') {
      var kind = answer.charAt(0);
      if (kind === 'o') return JSON.parse(answer.slice(1));
      if (kind === 'e') throw answer.slice(1);
    }
    throw 'Malformed answer from the host';
  }

  function failed(e) {
    throw String(e && e.message ? e.message : e);
  }

  // Bytes given as a Uint8Array travel as {"$bytes": Base64}: a list of
  // numbers takes the host seconds to read for a few MiB.
  function base64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function withBytes(args) {
    if (typeof args !== 'object' || args === null) return args;
    var copy = null;
    for (var key in args) {
      if (Object.prototype.hasOwnProperty.call(args, key) && args[key] instanceof Uint8Array) {
        copy = copy || Object.assign({}, args);
        copy[key] = { $bytes: base64(args[key]) };
      }
    }
    return copy || args;
  }

  // The host refuses messages over 24 MiB (page_message.h). One that long
  // is refused here, before WebKit spends seconds of both main threads on
  // delivering it: its UTF-8 bytes are at least as many as its UTF-16 units.
  var MAX_MESSAGE = 24 * 1024 * 1024;

  function invoke(cmd, args) {
    if (!port) return Promise.reject('Command bridge unavailable');
    // The name, a line break, then the arguments as JSON (which never holds
    // a raw line break, so the host splits at the last one).
    var message;
    try {
      var text = args === undefined || args === null ? undefined : JSON.stringify(withBytes(args));
      message = String(cmd) + '\n' + (text === undefined ? '{}' : text);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    if (message.length > MAX_MESSAGE) return Promise.reject('command message larger than 24 MiB');
    return port.postMessage(message).then(settle, failed);
  }

  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, payload) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.fn(payload);
    } catch (e) {
      console.error(e);
    }
  }

  function dispatchEvent(message) {
    var set = listeners.get(message.event);
    if (!set) return;
    Array.from(set.entries()).forEach(function (pair) {
      try {
        pair[1]({ event: message.event, id: pair[0], payload: message.payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  function listen(event, handler) {
    var id = nextId++;
    return invoke('plugin:event|listen', { event: event, target: { kind: 'Any' }, handler: id }).then(function () {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return function unlisten() {
        var set = listeners.get(event);
        if (set) set.delete(id);
        return invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
      };
    });
  }

  function module(plugin, commands) {
    var m = {};
    commands.forEach(function (c) {
      var name = c.replace(/_([a-z])/g, function (_, l) { return l.toUpperCase(); });
      m[name] = function (args) { return invoke('plugin:' + plugin + '|' + c, args); };
    });
    return m;
  }

  Object.defineProperty(window, '__QEL__', {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      event: Object.freeze({
        listen: listen,
        emit: function (event, payload) { return invoke('plugin:event|emit', { event: event, payload: payload }); },
      }),
      window: Object.freeze(module('window', ['show', 'minimize', 'unminimize', 'set_focus', 'close', 'start_dragging', 'is_visible', 'is_minimized', 'inner_size', 'scale_factor', 'theme'])),
      app: Object.freeze(module('app', ['name', 'version', 'identifier', 'bundle_type', 'shell_version'])),
      tray: Object.freeze(module('tray', ['get_by_id', 'set_icon', 'set_menu', 'set_tooltip', 'set_title', 'set_visible', 'set_temp_dir_path', 'set_show_menu_on_left_click'])),
      menu: Object.freeze(module('menu', ['new', 'append', 'prepend', 'insert', 'remove', 'remove_at', 'items', 'get', 'popup', 'text', 'set_text', 'is_enabled', 'set_enabled', 'is_checked', 'set_checked', 'set_accelerator', 'set_icon'])),
      image: Object.freeze(module('image', ['new', 'from_bytes', 'rgba', 'size'])),
      resources: Object.freeze(module('resources', ['close'])),
      process: Object.freeze(module('process', ['exit', 'restart'])),
      opener: Object.freeze(module('opener', ['open_url', 'reveal_item_in_dir'])),
      clipboard: Object.freeze(module('clipboard-manager', ['write_text'])),
      updater: Object.freeze(module('updater', ['check', 'download', 'install', 'download_and_install'])),
      __callback: runCallback,
      __event: dispatchEvent,
    }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
})();
