// The workbench page: the scene, the attribute editor and the preview of one shader, wired to
// the server. The server holds every value; after each change the page shows what it answers.
import * as api from './api.js';
import { EditorPanel } from './editor_panel.js';
import { PreviewPanel } from './preview_panel.js';
import { ScenePanel } from './scene_panel.js';

const status = document.getElementById('status');
const title = document.getElementById('editor-title');
const messageBox = document.getElementById('message-box');

let shader = null;  // the ID of the shader being edited

// body[data-idle] says whether anything is on its way to the server, for scripts that drive
// the page.
function markIdle() {
  document.body.dataset.idle = String(sending.size === 0 && !preview.busy);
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
    const answer = await api.set(shader, `${name}=${change.text}`, change.gesture);
    if (answer.ok) {
      preview.refresh();  // first, so that the render runs while the editor is brought up to date
      editor.message(name, null);
      editor.show(answer.data.describe);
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

async function press(button) {
  const answer = await api.press(shader, button);
  if (!answer.ok) {
    say(answer.error, true);
    return;
  }
  const { report, describe } = answer.data;
  editor.show(describe);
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
const editor = new EditorPanel(document.getElementById('controls'), {
  set,
  press,
  strip: (param, width) => api.gradientStrip(shader, param, width),
});
const preview = new PreviewPanel(document.getElementById('preview-body'), () => markIdle());

async function loadTree() {
  const answer = await api.sceneTree();
  if (!answer.ok) {
    say(answer.error, true);
    return null;
  }
  scene.show(answer.data, shader);
  return answer.data;
}

async function choose(id) {
  const answer = await api.describe(id);
  if (!answer.ok) {
    say(answer.error, true);
    return;
  }
  shader = id;
  scene.select(id);
  editor.showReport([]);
  title.textContent = answer.data.where;
  editor.show(answer.data);
  preview.show(id);
  history.replaceState(null, '', `#shader=${id}`);
}

async function undoOrRedo(undo) {
  const answer = undo ? await api.undo() : await api.redo();
  if (!answer.ok) {
    say(answer.error, answer.status !== 409);
    return;
  }
  say(undo ? 'undone' : 'redone');
  if (answer.data.shader !== shader) {
    await choose(answer.data.shader);
  } else {
    preview.refresh();
    editor.show(answer.data.describe);
  }
}

document.getElementById('undo').addEventListener('click', () => undoOrRedo(true));
document.getElementById('redo').addEventListener('click', () => undoOrRedo(false));
document.addEventListener('keydown', (event) => {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || editor.editing()) return;
  const key = event.key.toLowerCase();
  if (key === 'z' || key === 'y') {
    event.preventDefault();
    undoOrRedo(key === 'z' && !event.shiftKey);
  }
});

document.getElementById('load').addEventListener('change', async (event) => {
  const file = event.target.files[0];
  event.target.value = '';
  if (!file) return;
  const answer = await api.loadScene(await file.text());
  if (!answer.ok) {
    say(answer.error, true);
    return;
  }
  shader = null;
  scene.show(answer.data, null);
  if (answer.data.target !== null) await choose(answer.data.target);
  say(`loaded ${file.name}`);
});

async function start() {
  const tree = await loadTree();
  if (tree === null) return;
  // The shader the address names, if the scene still has it (a reload keeps the choice).
  const wanted = Number(new URLSearchParams(location.hash.slice(1)).get('shader'));
  const has = (node) => (node.corvane && node.id === wanted) || node.children.some(has);
  const first = tree.documents.some(has) ? wanted : tree.target;
  if (first !== null) await choose(first);
  document.body.dataset.ready = 'true';
}
start();
