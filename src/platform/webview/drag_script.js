(function () {
  'use strict';
  const ipc = window.__quorvel_ipc;
  const post = ipc && ipc.post;
  if (typeof post !== 'function') return;
  const ATTRIBUTE = 'data-quorvel-drag-region';
  const CLICKABLE = 'button, input, a, select, textarea';
  const label = (window.__QUORVEL_METADATA__ || { currentWindow: { label: 'main' } }).currentWindow.label;
  const ignore = () => {};
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const el = e.target;
    if (!(el instanceof Element) || !el.hasAttribute(ATTRIBUTE) || el.closest(CLICKABLE)) return;
    e.preventDefault();
    const cmd = e.detail === 2 ? 'window|internal_toggle_maximize' : 'window|start_dragging';
    post(cmd, JSON.stringify({ label }), ignore);
  }, true);
})();
