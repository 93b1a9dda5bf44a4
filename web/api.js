// The workbench's JSON API, as the page uses it. Every call resolves (never rejects) to
// { ok, status, data, error }: `data` is the parsed JSON or the image's Blob, `error` the
// server's one-line message when it refused. Requests name the page (the number the events
// stream gave it), so that the others can say who changed what and its previews overtake only
// its own.

let client = '';
export const setClient = (id) => { client = id; };

async function call(method, path, body) {
  const options = { method, headers: {} };
  if (client) options.headers['X-Corvane-Client'] = client;
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (failure) {
    return { ok: false, status: 0, data: null, error: `the workbench does not answer (${failure.message})` };
  }
  const type = response.headers.get('Content-Type') || '';
  const data = type.startsWith('application/json') ? await response.json().catch(() => null)
                                                   : await response.blob();
  const error = response.ok ? null : (data && data.error) || `HTTP ${response.status}`;
  return { ok: response.ok, status: response.status, data, error, headers: response.headers };
}

const query = (params) => new URLSearchParams(
  Object.entries(params).filter(([, value]) => value !== undefined && value !== null)).toString();

export const sceneTree = () => call('GET', '/api/scene');
export const describe = (shader) => call('GET', `/api/describe?${query({ shader })}`);
// `assignment` is NAME=VALUE as `--set` takes it; changes that share a gesture are undone as one.
export const set = (shader, assignment, gesture, revision) =>
  call('POST', '/api/set', { shader, set: assignment, gesture: gesture || undefined, revision });
// One knot of a gradient: op add, move, recolour, set or delete, the knot by its index.
export const knot = (shader, param, op, fields) =>
  call('POST', '/api/knot', { shader, param, op, ...fields });
export const undo = () => call('POST', '/api/undo', {});
export const redo = () => call('POST', '/api/redo', {});
export const press = (shader, button) => call('POST', '/api/press', { shader, button });
export const pressPreview = (shader, button) =>
  call('GET', `/api/press-preview?${query({ shader, button })}`);
// Pictures come through the display and view the page chose (left out: the server's own).
export const preview = (shader, size, channel, { display, view } = {}) =>
  call('GET', `/api/preview?${query({ shader, size, channel, display, view })}`);
export const gradientStrip = (shader, param, width, { display, view } = {}) =>
  call('GET', `/api/gradient?${query({ shader, param, width, display, view })}`);
export const views = () => call('GET', '/api/views');
export const loadScene = (text) => call('POST', '/api/scene-file', text);
export const recovery = (action) => call('POST', '/api/recovery', { action });
export const helpTexts = () => call('GET', '/api/help-texts');
export const sceneFileUrl = '/api/scene-file';
export const eventsUrl = '/api/events';

// The server's share of a preview, from its Server-Timing header: { render, encode } in ms.
export function serverTiming(headers) {
  const timing = {};
  for (const part of (headers.get('Server-Timing') || '').split(',')) {
    const match = /^\s*(\w+);dur=([\d.]+)/.exec(part);
    if (match) timing[match[1]] = Number(match[2]);
  }
  return timing;
}
export const currentClient = () => client;
