// The workbench page: the scene, the attribute editor, the preview and the gradient of one
// shader, wired to the server. The server holds every value; the page shows what it answers,
// and what it pushes after every change from any page.
import * as api from './api.js';
import { EditorPanel } from './editor_panel.js';
import { GradientEditor } from './gradient_editor.js';
import { Live } from './live.js';
import { PreviewPanel } from './preview_panel.js';
import { ScenePanel } from './scene_panel.js';

const status = document.getElementById('status');
const activity = document.getElementById('activity');
const title = document.getElementById('editor-title');
const messageBox = document.getElementById('message-box');
const undoButton = document.getElementById('undo');
const redoButton = document.getElementById('redo');

let shader = null;  // the ID of the shader being edited
let revision = 0;   // the newest revision of the scene this page shows
let unsaved = false;
let me = '';        // this page's name, as the others see it

// body[data-idle] says whether anything is on its way to the server, for scripts that drive
// the page.
function markIdle() {
  document.body.dataset.idle = String(sending.size === 0 && !preview.busy && !knotBusy);
}

function say(text, failed = false) {
  status.textContent = text || '';
  status.classList.toggle('failed', failed);
}

function showMessage(heading, text) {
  document.getElementById('message-heading').textContent = heading;
  document.getElementById('message-text').textContent = text;
  messageBox.showModal();
}
document.getElementById('message-close').addEventListener('click', () => messageBox.close());

// Asks before something that cannot be had back from the page; resolves to true to go on.
function confirmFirst(heading, text, action) {
  const box = document.getElementById('confirm-box');
  document.getElementById('confirm-heading').textContent = heading;
  document.getElementById('confirm-text').textContent = text;
  document.getElementById('confirm-ok').textContent = action;
  return new Promise((resolve) => {
    const done = (answer) => {
      box.close();
      resolve(answer);
    };
    document.getElementById('confirm-ok').onclick = () => done(true);
    document.getElementById('confirm-cancel').onclick = () => done(false);
    box.oncancel = () => resolve(false);
    box.showModal();
  });
}

// ---- What the server says of the scene: revision, history, unsaved work ----

function showState(state) {
  if (!state) return;
  const name = (step) => (step ? `${step.what}${step.who && step.who !== me ? ` (${step.who})` : ''}` : '');
  undoButton.disabled = state.undo === null;
  redoButton.disabled = state.redo === null;
  undoButton.textContent = state.undo ? `Undo ${state.undo.what}` : 'Undo';
  redoButton.textContent = state.redo ? `Redo ${state.redo.what}` : 'Redo';
  undoButton.title = state.undo ? `Undo ${name(state.undo)} (Ctrl-Z)` : 'Nothing to undo';
  redoButton.title = state.redo ? `Redo ${name(state.redo)} (Ctrl-Shift-Z)` : 'Nothing to redo';
  unsaved = state.unsaved;
  document.getElementById('unsaved').hidden = !unsaved;
  const banner = document.getElementById('recovery');
  banner.hidden = !state.recovery;
  if (state.recovery) {
    document.getElementById('recovery-text').textContent =
      `An earlier server left unsaved work (${state.recovery.when}).`;
  }
}

// A describe answer or event, shown unless the page already shows a newer revision.
let shownRevision = -1;  // the revision the editor shows, when it came with one
function showShader(view, state) {
  if (state && state.revision < revision) return false;
  // A change's answer and its event bring the same view: the second is shown once only.
  if (state && state.revision === shownRevision) return true;
  shownRevision = state ? state.revision : -1;
  if (state) revision = state.revision;
  editor.show(view);
  const gradient = view.controls.find((control) => control.control === 'gradient');
  if (gradient) gradients.show({ ...gradient, help: editor.help[gradient.name] });
  const gain = view.controls.find((control) => control.name === 'CORVANE_CHANNEL_GAIN');
  preview.setGainNote(Boolean(gain && gain.enabled));
  showState(state);
  return true;
}

function heard(event) {
  const when = new Date().toLocaleTimeString();
  activity.textContent = `${event.who}: ${event.what} · ${when}`;
}

// ---- Changes ----

// Changes of one control go one at a time; while one is on its way only the newest next one
// waits, so a dragged slider sends as fast as the server answers and no faster.
const sending = new Map();  // control name -> { next } while a change of it is on its way

async function set(name, text, gesture) {
  const busy = sending.get(name);
  if (busy) {
    busy.next = { text, gesture };
    return;
  }
  const entry = { next: null };
  sending.set(name, entry);
  markIdle();
  let change = { text, gesture };
  while (change) {
    const answer = await api.set(shader, `${name}=${change.text}`, change.gesture, revision);
    if (answer.ok) {
      // First, so that the render runs while the editor is brought up to date.
      preview.refresh(answer.data.state.revision);
      editor.message(name, null);
      showShader(answer.data.describe, answer.data.state);
    } else {
      // Refused as --set refuses it: the message beside the control, and the last good value,
      // as the server has it, back in the control.
      editor.message(name, answer.error);
      const view = await api.describe(shader);
      if (view.ok) editor.show(view.data);
    }
    change = entry.next;
    entry.next = null;
  }
  sending.delete(name);
  markIdle();
}

// Knot changes go one at a time, in order, so that the server applies them as they were made.
// While one is on its way, a waiting move or recolour of the same knot in the same gesture gives
// way to the newer one: a drag sends as fast as the server answers and ends where it let go.
const knotQueue = [];  // { param, op, fields, resolvers } not sent yet
let knotBusy = false;

function knot(param, op, fields) {
  const waiting = knotQueue[knotQueue.length - 1];
  const merges = waiting !== undefined && (op === 'move' || op === 'recolour') && waiting.op === op &&
                 waiting.param === param && waiting.fields.knot === fields.knot &&
                 Boolean(fields.gesture) && waiting.fields.gesture === fields.gesture;
  const answer = new Promise((resolve) => {
    if (merges) {
      waiting.fields = fields;
      waiting.resolvers.push(resolve);
    } else {
      knotQueue.push({ param, op, fields, resolvers: [resolve] });
    }
  });
  if (!knotBusy) sendKnots();
  return answer;
}

async function sendKnots() {
  knotBusy = true;
  markIdle();
  while (knotQueue.length > 0) {
    const change = knotQueue.shift();
    const answer = await api.knot(shader, change.param, change.op, { ...change.fields, revision });
    if (answer.ok) {
      preview.refresh(answer.data.state.revision);
      showShader(answer.data.describe, answer.data.state);
    } else if (answer.status === 409) {
      const view = await api.describe(shader);
      if (view.ok) showShader(view.data, null);
    }
    for (const resolve of change.resolvers) resolve(answer);
  }
  knotBusy = false;
  markIdle();
}

async function press(button) {
  if (button === 11001 || button === 'setup') {
    const ahead = await api.pressPreview(shader, 'setup');
    if (ahead.ok && ahead.data.replaces) {
      const go = await confirmFirst('Set Up Material',
        `Channel 7 of the material holds ${ahead.data.replaces}. Set Up puts a copy of this ` +
        'shader there in its place. The workbench can take it back with Undo.', 'Set Up');
      if (!go) {
        say('Set Up not pressed');
        return;
      }
    }
  }
  const answer = await api.press(shader, button);
  if (!answer.ok) {
    say(answer.error, true);
    return;
  }
  const { report, describe } = answer.data;
  showShader(describe, answer.data.state);
  for (const box of report.messageBoxes) showMessage(report.label, box.text);
  if (report.channel7Shader !== undefined) {
    editor.showReport(report.inMaterial
      ? [`Channel 7: ${report.channel7Shader}`,
         `Replaced: ${report.replaced}`,
         `Entries written: ${report.written.length > 0 ? report.written.join('; ') : 'none'}`]
      : ['The shader is in no material: nothing to set up.']);
    await loadTree();
  }
  if (answer.data.document) window.open(answer.data.document, '_blank', 'noopener');
  say(`${report.label}: done`);
}

const scene = new ScenePanel(document.getElementById('scene-tree'), (id) => choose(id));
const gradients = new GradientEditor(document.getElementById('gradient-body'), {
  knot,
  strip: (param, width) => api.gradientStrip(shader, param, width, preview.displayView()),
});
const editor = new EditorPanel(document.getElementById('controls'), {
  set,
  press,
  focusGradient: () => {
    const panel = document.querySelector('.gradient-panel');
    panel.classList.remove('flash');
    void panel.offsetWidth;
    panel.classList.add('flash');
    gradients.bar.focus();
  },
});
const preview = new PreviewPanel(document.getElementById('preview-body'),
                                 document.getElementById('preview-tools'), () => markIdle(),
                                 () => gradients.refreshStrip());
document.getElementById('filter').addEventListener('input', (event) => editor.filter(event.target.value));

async function loadTree() {
  const answer = await api.sceneTree();
  if (!answer.ok) {
    say(answer.error, true);
    return null;
  }
  scene.show(answer.data, shader);
  showState(answer.data.state);
  return answer.data;
}

async function choose(id) {
  const answer = await api.describe(id);
  if (!answer.ok) {
    say(answer.error, true);
    return;
  }
  // A pushed change of this shader may have come while the answer was on its way.
  const answered = Number(answer.headers.get('X-Corvane-Revision'));
  if (id === shader && answered < revision) return;
  if (id !== shader) editor.showReport([]);
  shader = id;
  scene.select(id);
  title.textContent = answer.data.where;
  revision = Math.max(revision, answered);
  showShader(answer.data, null);
  preview.show(id);
  history.replaceState(null, '', `#shader=${id}`);
}

// After the scene was replaced (a loaded file, a set-up taken back): the shader follows to its
// new ID, or the scene's own shader is chosen.
async function followScene(moved) {
  const tree = await loadTree();
  if (tree === null) return;
  const has = (id) => (node) => (node.corvane && node.id === id) || node.children.some(has(id));
  let next = moved && moved[shader] !== undefined ? moved[shader] : shader;
  if (!tree.documents.some(has(next))) next = tree.target;
  if (next !== null) await choose(next);
}

async function undoOrRedo(undo) {
  const answer = undo ? await api.undo() : await api.redo();
  if (!answer.ok) {
    say(answer.error, answer.status !== 409);
    return;
  }
  say(`${undo ? 'Undid' : 'Redid'} ${answer.data.what}`);
  showState(answer.data.state);
  if (answer.data.scene) {
    revision = answer.data.state.revision;
    await followScene(answer.data.moved);
  } else if (answer.data.shader !== shader) {
    await choose(answer.data.shader);
  } else {
    preview.refresh(answer.data.state.revision);
    showShader(answer.data.describe, answer.data.state);
  }
}

undoButton.addEventListener('click', () => undoOrRedo(true));
redoButton.addEventListener('click', () => undoOrRedo(false));
document.addEventListener('keydown', (event) => {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || editor.editing()) return;
  const key = event.key.toLowerCase();
  if (key === 'z' || key === 'y') {
    event.preventDefault();
    undoOrRedo(key === 'z' && !event.shiftKey);
  }
});

document.getElementById('save').addEventListener('click', () => say('saved the scene (download)'));

document.getElementById('load').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  event.target.value = '';
  if (!file) return;
  if (unsaved && !await confirmFirst('Load scene',
    `Loading ${file.name} replaces the scene, and its unsaved changes go with it ` +
    '(Save scene keeps them first).', 'Load')) {
    return;
  }
  const answer = await api.loadScene(await file.text());
  if (!answer.ok) {
    say(answer.error, true);
    return;
  }
  revision = answer.data.state.revision;
  shader = null;
  scene.show(answer.data, null);
  showState(answer.data.state);
  if (answer.data.target !== null) await choose(answer.data.target);
  say(`loaded ${file.name}`);
});

async function recover(action) {
  if (action === 'restore' && unsaved && !await confirmFirst('Restore the earlier work',
    'Restoring replaces the scene, and its unsaved changes go with it.', 'Restore')) {
    return;
  }
  const answer = await api.recovery(action);
  if (!answer.ok) {
    say(answer.error, true);
    return;
  }
  showState(answer.data.state);
  if (action === 'restore') {
    revision = answer.data.state.revision;
    await followScene(null);
    say('restored the earlier work');
  }
}
document.getElementById('recovery-restore').addEventListener('click', () => recover('restore'));
document.getElementById('recovery-discard').addEventListener('click', () => recover('discard'));

// Closing the tab with unsaved work asks first (the recovery file keeps it either way).
window.addEventListener('beforeunload', (event) => {
  if (!unsaved) return;
  event.preventDefault();
  event.returnValue = '';
});

// ---- What the other pages do ----

const live = new Live(api.eventsUrl, {
  hello(event) {
    api.setClient(event.client);
    me = event.name;
    document.body.dataset.client = event.name;
    // Anything missed while the stream was away is asked for again.
    if (document.body.dataset.ready === 'true' && event.state.revision !== revision) {
      followScene(null);
    }
    showState(event.state);
  },
  change(event) {
    if (event.client !== api.currentClient()) heard(event);
    if (event.scene) {
      if (event.state.revision > revision) {
        revision = event.state.revision;
        followScene(event.moved);
      }
      showState(event.state);
      return;
    }
    if (event.shader === shader && event.describe) {
      if (showShader(event.describe, event.state)) preview.refresh(event.state.revision);
    } else {
      showState(event.state);
    }
  },
  state(event) { showState(event.state); },
});

async function start() {
  await live.open();
  const tree = await loadTree();
  if (tree === null) return;
  const [texts, views] = await Promise.all([api.helpTexts(), api.views()]);
  if (texts.ok) editor.setHelp(texts.data);
  if (views.ok) preview.setViews(views.data);
  // The shader the address names, if the scene still has it (a reload keeps the choice).
  const wanted = Number(new URLSearchParams(location.hash.slice(1)).get('shader'));
  const has = (node) => (node.corvane && node.id === wanted) || node.children.some(has);
  const first = tree.documents.some(has) ? wanted : tree.target;
  if (first !== null) await choose(first);
  document.body.dataset.ready = 'true';
}
start();
