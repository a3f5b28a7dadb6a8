(function () {
  'use strict';
  if (window.__QUORVEL__) return;
  // The native bridge of the web-process extension; captured before page scripts run.
  const ipc = window.__quorvel_ipc;
  const post = ipc && ipc.post;
  const meta = window.__QUORVEL_METADATA__ || { currentWindow: { label: 'main' } };

  function decode(text) {
    if (text === undefined || text === null) return null;
    try { return JSON.parse(text); } catch (_) { return text; }
  }

  // Sends one call; `done(ok, value)` runs exactly once, before any promise reaction.
  function send(cmd, args, done) {
    if (typeof post !== 'function') { done(false, 'el puente con el shell no está disponible'); return; }
    let text;
    try { text = args === undefined ? '{}' : JSON.stringify(args); } catch (e) { done(false, String(e)); return; }
    if (text === undefined) text = 'null';
    post(String(cmd), text, (ok, reply) => done(ok === true, decode(reply)));
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => send(cmd, args, (ok, value) => (ok ? resolve : reject)(value)));
  }

  // event name -> Map(listener id -> handler)
  const handlers = new Map();
  function dispatch(text) {
    let batch;
    try { batch = JSON.parse(text); } catch (_) { return; }
    for (const [event, payload] of batch) {
      const forEvent = handlers.get(event);
      if (!forEvent) continue;
      for (const [id, handler] of Array.from(forEvent)) {
        try { handler({ event, id, payload }); } catch (e) { console.error(e); }
      }
    }
  }
  if (ipc && typeof ipc.onEvents === 'function') ipc.onEvents(dispatch);

  function unlisten(event, id) {
    const forEvent = handlers.get(event);
    if (forEvent) {
      forEvent.delete(id);
      if (forEvent.size === 0) handlers.delete(event);
    }
    return invoke('event|unlisten', { event, eventId: id });
  }

  function listen(event, handler, options) {
    const target = (options && options.target) || { kind: 'Any' };
    return new Promise((resolve, reject) => send('event|listen', { event, target }, (ok, id) => {
      if (!ok) { reject(id); return; }
      // Registered before the promise settles, so no event that follows the answer is missed.
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event).set(id, handler);
      resolve(() => { unlisten(event, id).catch(() => {}); });
    }));
  }

  function once(event, handler, options) {
    let off = null, fired = false;
    return listen(event, (e) => {
      if (fired) return;
      fired = true;
      if (off) off();
      handler(e);
    }, options).then((u) => { off = u; if (fired) u(); return u; });
  }

  function emit(event, payload) { return invoke('event|emit', { event, payload }); }
  function emitTo(target, event, payload) {
    return invoke('event|emit_to', { target, event, payload });
  }

  class QuorvelWindow {
    constructor(label) { this.label = label; }
    _call(cmd, extra) { return invoke('window|' + cmd, Object.assign({ label: this.label }, extra || {})); }
    minimize() { return this._call('minimize'); }
    unminimize() { return this._call('unminimize'); }
    close() { return this._call('close'); }
    startDragging() { return this._call('start_dragging'); }
    toggleMaximize() { return this._call('toggle_maximize'); }
    setFocus() { return this._call('set_focus'); }
    title() { return this._call('title'); }
    innerSize() { return this._call('inner_size'); }
    outerSize() { return this._call('outer_size'); }
    innerPosition() { return this._call('inner_position'); }
    outerPosition() { return this._call('outer_position'); }
    scaleFactor() { return this._call('scale_factor'); }
    isMaximized() { return this._call('is_maximized'); }
    isMinimized() { return this._call('is_minimized'); }
    isFocused() { return this._call('is_focused'); }
    isDecorated() { return this._call('is_decorated'); }
    isResizable() { return this._call('is_resizable'); }
    isVisible() { return this._call('is_visible'); }
    isFullscreen() { return this._call('is_fullscreen'); }
    isMaximizable() { return this._call('is_maximizable'); }
    isMinimizable() { return this._call('is_minimizable'); }
    isClosable() { return this._call('is_closable'); }
    isEnabled() { return this._call('is_enabled'); }
    isAlwaysOnTop() { return this._call('is_always_on_top'); }
    theme() { return this._call('theme'); }
    listen(event, handler) {
      return listen(event, handler, { target: { kind: 'Window', label: this.label } });
    }
    emit(event, payload) { return emit(event, payload); }
  }

  const current = new QuorvelWindow(meta.currentWindow.label);
  const api = {
    core: { invoke },
    event: { listen, once, emit, emitTo },
    window: {
      Window: QuorvelWindow,
      getCurrentWindow: () => current,
      getAllWindows: () => invoke('window|get_all_windows').then((labels) => labels.map((l) => new QuorvelWindow(l))),
      currentMonitor: () => invoke('window|current_monitor', { label: current.label }),
      primaryMonitor: () => invoke('window|primary_monitor', { label: current.label }),
      availableMonitors: () => invoke('window|available_monitors', { label: current.label }),
      monitorFromPoint: (x, y) => invoke('window|monitor_from_point', { label: current.label, x, y }),
      cursorPosition: () => invoke('window|cursor_position'),
    },
    app: {
      getName: () => invoke('app|name'),
      getVersion: () => invoke('app|version'),
      getIdentifier: () => invoke('app|identifier'),
      getFrameworkVersion: () => invoke('app|app_framework_version'),
      getBundleType: () => invoke('app|bundle_type'),
    },
  };
  Object.freeze(api.core); Object.freeze(api.event); Object.freeze(api.window); Object.freeze(api.app);
  Object.defineProperty(window, '__QUORVEL__', { value: Object.freeze(api), enumerable: false });
})();
