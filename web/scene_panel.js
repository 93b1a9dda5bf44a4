// The scene panel: documents, materials with the channels their shaders fill, and shaders, layer
// shaders opened up. Every Corvane shader can be chosen for editing.

export class ScenePanel {
  constructor(root, onSelect) {
    this.root = root;
    this.onSelect = onSelect;
    this.selected = null;
  }

  // `tree` is the answer of /api/scene.
  show(tree, selected) {
    this.selected = selected;
    const list = document.createElement('ul');
    list.className = 'tree';
    for (const item of tree.documents) list.append(this.item(item));
    const source = document.createElement('p');
    source.className = 'source';
    source.textContent = tree.source;
    this.root.replaceChildren(source, list);
  }

  select(id) {
    this.selected = id;
    for (const entry of this.root.querySelectorAll('[data-shader]')) {
      entry.classList.toggle('selected', Number(entry.dataset.shader) === id);
    }
  }

  item(node) {
    const entry = document.createElement('li');
    entry.className = `node ${node.kind}`;
    const line = document.createElement(node.corvane ? 'button' : 'div');
    line.className = 'line';
    const kind = document.createElement('span');
    kind.className = 'kind';
    kind.textContent = icon(node);
    const name = document.createElement('span');
    name.className = 'name';
    const what = document.createElement('span');
    what.className = 'what';
    if (node.kind === 'folder' || node.kind === 'layer' || node.kind === 'document') {
      name.textContent = node.name || node.what;
      if (node.name) what.textContent = node.what;
    } else {
      name.textContent = node.name || '(unnamed)';
      name.classList.toggle('unnamed', !node.name);
      what.textContent = node.what;
    }
    line.append(kind, name, what);
    if (node.channels) {
      for (const channel of node.channels) {
        const badge = document.createElement('span');
        badge.className = channel === 7 ? 'channel seven' : 'channel';
        badge.textContent = `ch ${channel}`;
        badge.title = `channel ${channel} of its material`;
        line.append(badge);
      }
    }

    if (node.corvane) {
      line.type = 'button';
      line.dataset.shader = node.id;
      line.title = node.label;
      line.classList.toggle('selected', node.id === this.selected);
      line.addEventListener('click', () => this.onSelect(node.id));
    }
    entry.append(line);
    if (node.kind === 'document') {
      const settings = document.createElement('span');
      settings.className = 'settings';
      settings.textContent = `render settings: ${settingsText(node.renderSettings)}`;
      entry.append(settings);
    }
    if (node.children.length > 0) {
      const children = document.createElement('ul');
      for (const child of node.children) children.append(this.item(child));
      entry.append(children);
    }
    return entry;
  }
}

function icon(node) {
  if (node.kind === 'document') return '▣';
  if (node.kind === 'material') return '●';
  if (node.kind === 'folder') return '▤';
  if (node.kind === 'layer') return '≋';
  return node.corvane ? '◎' : '◇';
}

function settingsText(entries) {
  if (entries === null) return 'none';
  const engine = entries['5300'] !== undefined ? `engine ${entries['5300']}` : 'engine 0';
  const aspect = entries['6006'] !== undefined ? `, aspect ${entries['6006']}` : '';
  return engine + aspect;
}
