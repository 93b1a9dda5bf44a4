// The gradient editor, a panel of its own beside the preview: the gradient drawn large by the
// host's own lookup, its knots as handles on it (click to choose, drag to move, double-click the
// strip to add), a colour picker for the chosen knot, and its position, interpolation,
// brightness and bias. Every edit is one operation on one knot, named by its index, so that
// another page's edits of other knots stay.
import { ColorPicker } from './color_picker.js';
import { colorHex, committed, formatNumber, newGesture, showInField } from './values.js';

const interpolations = ['step', 'linear', 'smooth', 'cubic'];
const stripWidth = 512;

function field(labelText, className) {
  const label = document.createElement('label');
  label.className = `knot-field ${className}`;
  const span = document.createElement('span');
  span.textContent = labelText;
  label.append(span);
  return label;
}

export class GradientEditor {
  // `actions`: knot(param, op, fields) -> answer, strip(param, width) -> answer.
  constructor(root, actions) {
    this.actions = actions;
    this.name = null;
    this.knots = [];
    this.chosen = null;  // the chosen knot's index
    this.enabled = true;

    this.element = document.createElement('div');
    this.element.className = 'gradient';
    this.title = document.createElement('div');
    this.title.className = 'gradient-title';
    this.bar = document.createElement('div');
    this.bar.className = 'strip';
    this.canvas = document.createElement('canvas');
    this.canvas.width = stripWidth;
    this.canvas.height = 1;
    this.handles = document.createElement('div');
    this.handles.className = 'handles';
    this.bar.append(this.canvas, this.handles);
    this.bar.title = 'double-click to add a knot here';
    this.bar.addEventListener('dblclick', (event) => this.addAt(this.positionOf(event)));

    this.picker = new ColorPicker((rgb, gesture) => this.edit('recolour', { color: rgb }, gesture));

    const props = document.createElement('div');
    props.className = 'knot-props';
    const position = field('Position', 'knot-position');
    this.position = this.numberField(position, 'move', 'position');
    const interpolation = field('Interpolation', 'knot-interpolation');
    this.interpolation = document.createElement('select');
    for (const name of interpolations) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      this.interpolation.append(option);
    }
    this.interpolation.addEventListener('change',
      () => this.edit('set', { interpolation: this.interpolation.value }));
    interpolation.append(this.interpolation);
    const brightness = field('Brightness', 'knot-brightness');
    this.brightness = this.numberField(brightness, 'set', 'brightness');
    const bias = field('Bias', 'knot-bias');
    this.bias = this.numberField(bias, 'set', 'bias');
    const buttons = document.createElement('div');
    buttons.className = 'knot-buttons';
    this.add = document.createElement('button');
    this.add.type = 'button';
    this.add.className = 'knot-add';
    this.add.textContent = 'Add knot';
    this.add.title = 'add a knot in the widest gap (or double-click the strip)';
    this.add.addEventListener('click', () => this.addAt(this.widestGap()));
    this.remove = document.createElement('button');
    this.remove.type = 'button';
    this.remove.className = 'knot-delete';
    this.remove.textContent = 'Delete knot';
    this.remove.addEventListener('click', () => this.deleteChosen());
    buttons.append(this.add, this.remove);
    this.message = document.createElement('div');
    this.message.className = 'message';
    this.message.setAttribute('role', 'alert');
    this.message.hidden = true;
    props.append(position, interpolation, brightness, bias, buttons);

    const left = document.createElement('div');
    left.className = 'gradient-main';
    left.append(this.title, this.bar, props, this.message);
    this.element.append(left, this.picker.element);
    root.replaceChildren(this.element);
  }

  numberField(label, op, key) {
    const input = document.createElement('input');
    input.type = 'text';
    input.inputMode = 'decimal';
    input.spellcheck = false;
    const commit = () => {
      committed(input);
      const value = Number(input.value.trim());
      if (input.value.trim() === '' || !Number.isFinite(value)) {
        this.say(`${key} "${input.value.trim()}" is not a number`);
        this.showChosen();
        return;
      }
      const knot = this.chosenKnot();
      if (knot && knot[key] === value) return;
      this.edit(op, { [key]: value });
    };
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        commit();
      }
    });
    input.addEventListener('change', commit);
    label.append(input);
    return input;
  }

  say(text) {
    this.message.textContent = text || '';
    this.message.hidden = !text;
  }

  // `control` is the gradient's control from a describe answer.
  show(control) {
    this.name = control.name;
    this.title.textContent = control.label;
    this.title.title = control.help || '';
    const gradient = control.value;
    this.knots = gradient ? gradient.knots.map((knot) => ({ ...knot })) : [];
    if (!this.knots.some((knot) => knot.index === this.chosen)) {
      this.chosen = this.knots.length > 0 ? this.knots[0].index : null;
    }
    this.drawHandles();
    if (this.dragged === undefined) this.showChosen();
    this.enable(control.enabled);
    // The strip is asked for again only when the gradient changed.
    const drawn = JSON.stringify(gradient);
    if (drawn !== this.drawn) {
      this.drawn = drawn;
      this.refreshStrip();
    }
  }

  enable(on) {
    this.enabled = on;
    this.element.classList.toggle('greyed', !on);
    for (const input of this.element.querySelectorAll('.knot-props input, .knot-props select, .knot-props button')) {
      input.disabled = !on;
    }
    this.picker.enable(on);
    this.remove.disabled = !on || this.knots.length <= 1;
  }

  async refreshStrip() {
    const answer = await this.actions.strip(this.name, stripWidth);
    if (!answer.ok) return;
    const bitmap = await createImageBitmap(answer.data, { colorSpaceConversion: 'none' });
    this.canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close();
  }

  chosenKnot() { return this.knots.find((knot) => knot.index === this.chosen); }

  // Handles are kept by the knots' indexes, so that a knot being dragged keeps its pointer.
  drawHandles() {
    const wanted = this.knots.map((knot) => String(knot.index)).join(',');
    if (wanted !== this.handleIds) {
      this.handleIds = wanted;
      const old = new Map([...this.handles.children].map((h) => [h.dataset.index, h]));
      this.handles.replaceChildren(...this.knots.map((knot) => {
        const reuse = old.get(String(knot.index));
        if (reuse) return reuse;
        const handle = document.createElement('button');
        handle.type = 'button';
        handle.dataset.index = knot.index;
        handle.addEventListener('pointerdown', (event) => this.drag(event, Number(handle.dataset.index)));
        handle.addEventListener('dblclick', (event) => event.stopPropagation());
        return handle;
      }));
    }
    this.knots.forEach((knot, n) => {
      const handle = this.handles.children[n];
      handle.className = knot.index === this.chosen ? 'knot chosen' : 'knot';
      if (knot.index !== this.dragged) handle.style.left = `${knot.position * 100}%`;
      handle.style.setProperty('--knot', colorHex(knot.color));
      handle.title = `knot at ${formatNumber(knot.position)}`;
    });
  }

  showChosen() {
    const knot = this.chosenKnot();
    if (!knot) return;
    if (!this.picking) this.picker.show(knot.color);
    showInField(this.position, formatNumber(knot.position));
    this.interpolation.value = knot.interpolation;
    showInField(this.brightness, formatNumber(knot.brightness));
    showInField(this.bias, formatNumber(knot.bias));
  }

  positionOf(event) {
    const box = this.bar.getBoundingClientRect();
    const position = (event.clientX - box.left) / box.width;
    return Math.min(1, Math.max(0, Math.round(position * 1000) / 1000));
  }

  async send(op, fields, gesture) {
    if (!this.enabled || !this.name) return null;
    const answer = await this.actions.knot(this.name, op, { ...fields, gesture: gesture || undefined });
    this.say(answer.ok ? null : answer.error);
    return answer;
  }

  // The chosen knot changed as `fields` say.
  edit(op, fields, gesture) {
    if (this.chosen === null) return;
    const knot = this.chosenKnot();
    if (knot) Object.assign(knot, fields);
    this.picking = op === 'recolour' && gesture;
    this.send(op, { knot: this.chosen, ...fields }, gesture).then(() => { this.picking = false; });
  }

  drag(event, index) {
    if (!this.enabled) return;
    event.preventDefault();
    this.chosen = index;
    this.drawHandles();
    this.showChosen();
    const gesture = newGesture();
    const handle = event.currentTarget;
    handle.setPointerCapture(event.pointerId);
    this.dragged = index;
    const move = (moved) => {
      const position = this.positionOf(moved);
      handle.style.left = `${position * 100}%`;
      showInField(this.position, formatNumber(position));
      this.send('move', { knot: index, position }, gesture);
    };
    const end = () => {
      this.dragged = undefined;
      this.drawHandles();
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', end);
      handle.removeEventListener('pointercancel', end);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', end);
    handle.addEventListener('pointercancel', end);
  }

  // The colour the strip shows at `position`, as the new knot's colour.
  colorAt(position) {
    const x = Math.min(stripWidth - 1, Math.floor(position * stripWidth));
    const [r, g, b] = this.canvas.getContext('2d').getImageData(x, 0, 1, 1).data;
    return [r / 255, g / 255, b / 255].map((v) => Number(v.toFixed(4)));
  }

  widestGap() {
    const positions = this.knots.map((knot) => knot.position).sort((a, b) => a - b);
    let best = 0.5;
    let width = -1;
    for (let i = 0; i + 1 < positions.length; ++i) {
      if (positions[i + 1] - positions[i] > width) {
        width = positions[i + 1] - positions[i];
        best = (positions[i] + positions[i + 1]) / 2;
      }
    }
    return Math.round(best * 1000) / 1000;
  }

  async addAt(position) {
    const answer = await this.send('add', { position, color: this.colorAt(position) });
    if (answer && answer.ok) {
      this.chosen = answer.data.knot;
      this.drawHandles();
      this.showChosen();
    }
  }

  deleteChosen() {
    if (this.knots.length <= 1 || this.chosen === null) return;
    this.send('delete', { knot: this.chosen });
  }
}
