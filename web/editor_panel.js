// The attribute editor: every control of the chosen shader's description, grouped as the
// description groups them, labelled and enabled as the server's describe says after each change,
// with the help document's sentence on hover, a reset to the default, and a filter. The panel
// keeps no values of its own: it shows the last describe and sends what a person does.
import { formatNumber, newGesture, toDegrees, toRadians } from './values.js';

class CheckboxControl {
  constructor(control, actions) {
    this.input = document.createElement('input');
    this.input.type = 'checkbox';
    this.input.className = 'check';
    this.input.addEventListener('change', () =>
      actions.set(control.name, this.input.checked ? 'true' : 'false'));
    this.element = this.input;
  }
  focusTarget() { return this.input; }
  update(control) { this.input.checked = control.value === true; }
  enable(on) { this.input.disabled = !on; }
}

// Angles are shown and typed in degrees; the value sent is in the radians the shader stores.
const inDegrees = (control) => control.unit === 'radians';

class NumberControl {
  constructor(control, actions) {
    this.name = control.name;
    this.actions = actions;
    this.degrees = inDegrees(control);
    this.shown = '';
    this.element = document.createElement('div');
    this.element.className = 'number';
    this.field = document.createElement('input');
    this.field.type = 'text';
    this.field.className = 'field';
    this.field.inputMode = control.type === 'int' ? 'numeric' : 'decimal';
    this.field.spellcheck = false;
    this.field.autocomplete = 'off';
    this.field.addEventListener('keydown', (event) => this.key(event, control));
    this.field.addEventListener('blur', () => this.commit());
    this.element.append(this.field);
    if (control.slider) {
      this.slider = document.createElement('input');
      this.slider.type = 'range';
      this.slider.className = 'slider';
      this.slider.tabIndex = -1;  // the field takes the keys; the slider the pointer
      this.slider.addEventListener('input', () => {
        if (!this.gesture) this.gesture = newGesture();
        this.field.value = this.slider.value;
        this.shown = this.slider.value;
        actions.set(this.name, this.stored(this.slider.value), this.gesture);
      });
      this.slider.addEventListener('change', () => { this.gesture = 0; });
      this.element.append(this.slider);
    }
    if (control.unit) {
      const unit = document.createElement('span');
      unit.className = 'unit';
      unit.textContent = this.degrees ? '°' : control.unit;
      unit.title = this.degrees ? 'degrees (stored in radians)' : control.unit;
      this.element.append(unit);
    }
  }

  // What the person sees, and the text sent for it.
  shownText(value) { return formatNumber(this.degrees ? toDegrees(value) : value); }
  stored(text) {
    if (!this.degrees) return text;
    const degrees = Number(text);
    return text !== '' && Number.isFinite(degrees) ? formatNumber(toRadians(degrees)) : text;
  }

  focusTarget() { return this.field; }
  // Typed but not sent yet.
  dirty() { return this.field.value !== this.shown; }

  key(event, control) {
    if (event.key === 'Enter') {
      event.preventDefault();
      this.commit(true);
    } else if (event.key === 'Escape') {
      this.field.value = this.shown;
    } else if ((event.key === 'ArrowUp' || event.key === 'ArrowDown') && !this.dirty()) {
      event.preventDefault();
      const base = this.degrees ? 1 : (control.step || 1);
      const step = base * (event.shiftKey ? 10 : 1);
      const value = Number(this.shown) + (event.key === 'ArrowUp' ? step : -step);
      // Rounded to the step's own digits, so that 0.1 + 0.01 is sent as 0.11.
      const digits = Math.max(0, -Math.floor(Math.log10(step)) + 1);
      this.field.value = formatNumber(Number(value.toFixed(Math.min(digits, 15))));
      this.commit(true);
    }
  }

  commit(always = false) {
    if (!always && !this.dirty()) return;
    this.sent = true;
    this.actions.set(this.name, this.stored(this.field.value.trim()));
  }

  // What was sent gives way to the server's value, good or refused; text being typed stays.
  update(control) {
    const text = control.value === null ? '' : this.shownText(control.value);
    if (this.sent || document.activeElement !== this.field || !this.dirty()) this.field.value = text;
    this.sent = false;
    this.shown = text;
    if (this.slider) {
      const { min, max } = control.slider;
      this.slider.min = this.degrees ? toDegrees(min) : min;
      this.slider.max = this.degrees ? toDegrees(max) : max;
      this.slider.step = this.degrees ? 1 : (control.step || 'any');
      if (!this.gesture && control.value !== null) this.slider.value = text;
    }
  }

  enable(on) {
    this.field.disabled = !on;
    if (this.slider) this.slider.disabled = !on;
  }
}

class ChoiceControl {
  constructor(control, actions) {
    this.select = document.createElement('select');
    this.select.className = 'choice';
    for (const choice of control.choices) {
      const option = document.createElement('option');
      option.value = String(choice.value);
      option.textContent = choice.label;
      this.select.append(option);
    }
    this.select.addEventListener('change', () => actions.set(control.name, this.select.value));
    this.element = this.select;
  }
  focusTarget() { return this.select; }
  update(control) { this.select.value = String(control.value); }
  enable(on) { this.select.disabled = !on; }
}

// The gradient is edited in its own panel beside the preview; its row here takes the person
// there.
class GradientLink {
  constructor(control, actions) {
    this.button = document.createElement('button');
    this.button.type = 'button';
    this.button.className = 'gradient-link';
    this.button.textContent = 'Edit beside the preview';
    this.button.addEventListener('click', () => actions.focusGradient(control.name));
    this.element = this.button;
  }
  focusTarget() { return this.button; }
  update() {}
  enable() {}
}

class ButtonControl {
  constructor(control, actions) {
    this.button = document.createElement('button');
    this.button.type = 'button';
    this.button.className = 'command';
    this.button.addEventListener('click', () => actions.press(control.id));
    this.element = this.button;
  }
  focusTarget() { return this.button; }
  update(control) { this.button.textContent = control.label; }
  enable(on) { this.button.disabled = !on; }
}

const kinds = {
  checkbox: CheckboxControl,
  number: NumberControl,
  choice: ChoiceControl,
  gradient: GradientLink,
  button: ButtonControl,
};

export class EditorPanel {
  // `actions`: set(name, text, gesture), press(buttonId), focusGradient(name).
  constructor(root, actions) {
    this.root = root;
    this.actions = actions;
    this.rows = new Map();  // control name -> { row, label, message, widget, reset }
    this.layout = '';
    this.help = {};  // control name -> the help document's sentence
    this.filterText = '';
  }

  // The help document's sentences, by control name.
  setHelp(texts) {
    this.help = texts || {};
    if (this.view) this.show(this.view);
  }

  // Shows a describe answer, building the controls when the description is another one.
  show(view) {
    this.view = view;
    const layout = view.controls.map((c) => `${c.id}:${c.control}:${c.group}`).join(',');
    if (layout !== this.layout) this.build(view, layout);
    for (const control of view.controls) {
      const entry = this.rows.get(control.name);
      entry.label.textContent = control.label;
      entry.row.classList.toggle('greyed', !control.enabled);
      const help = this.help[control.name];
      entry.row.title = `${help ? `${help}\n` : ''}${control.name} (${control.id})` +
                        `${control.enabled ? '' : ', greyed'}`;
      entry.widget.update(control);
      entry.widget.enable(control.enabled);
      const resettable = control.default !== null && control.default !== undefined &&
                         control.control !== 'button' && control.control !== 'gradient';
      entry.reset.hidden = !resettable;
      entry.reset.disabled = !control.enabled || control.value === control.default;
    }
    this.filter(this.filterText);
  }

  // Shows only the controls whose label, name or help sentence holds `text`.
  filter(text) {
    this.filterText = text;
    const words = text.trim().toLowerCase();
    for (const [name, entry] of this.rows) {
      const haystack = `${entry.label.textContent} ${name} ${this.help[name] || ''}`.toLowerCase();
      entry.row.hidden = words !== '' && !haystack.includes(words);
    }
    for (const group of this.root.querySelectorAll('.group')) {
      const rows = [...group.querySelectorAll('.row')];
      group.hidden = rows.length > 0 && rows.every((row) => row.hidden);
      if (words !== '' && !group.hidden) group.open = true;
    }
  }

  build(view, layout) {
    this.rows.clear();
    const groups = [];
    let body = null;
    for (const control of view.controls) {
      if (body === null || body.dataset.group !== control.group) {
        const group = document.createElement('details');
        group.className = 'group';
        group.open = true;
        const summary = document.createElement('summary');
        summary.textContent = control.group || 'Other';
        body = document.createElement('div');
        body.className = 'rows';
        body.dataset.group = control.group;
        group.append(summary, body);
        groups.push(group);
      }
      body.append(this.row(control));
    }
    this.report = document.createElement('div');
    this.report.className = 'report';
    this.report.hidden = true;
    if (body !== null) body.append(this.report);
    this.root.replaceChildren(...groups);
    this.layout = layout;
  }

  row(control) {
    const row = document.createElement('div');
    row.className = `row kind-${control.control}`;
    row.dataset.id = control.id;
    row.dataset.name = control.name;
    const label = document.createElement('label');
    label.className = 'label';
    const Kind = kinds[control.control] || NumberControl;
    const widget = new Kind(control, this.actions);
    const target = widget.focusTarget();
    target.id = `control-${control.id}`;
    label.htmlFor = target.id;
    const message = document.createElement('div');
    message.className = 'message';
    message.hidden = true;
    message.setAttribute('role', 'alert');
    const reset = document.createElement('button');
    reset.type = 'button';
    reset.className = 'reset';
    reset.textContent = '↺';
    reset.title = 'back to the default';
    reset.addEventListener('click', () => {
      const current = this.view.controls.find((c) => c.name === control.name);
      const value = current.default;
      this.actions.set(control.name, typeof value === 'boolean' ? String(value) : formatNumber(value));
    });
    row.append(label, widget.element, reset, message);
    this.rows.set(control.name, { row, label, message, widget, reset });
    return row;
  }

  // The server's message for a value it refused, beside the control; null takes it away.
  message(name, text) {
    const entry = this.rows.get(name);
    if (!entry) return;
    entry.message.textContent = text || '';
    entry.message.hidden = !text;
    entry.row.classList.toggle('refused', Boolean(text));
  }

  // What the set-up button reported, under the buttons.
  showReport(lines) {
    if (!this.report) return;
    this.report.replaceChildren(...lines.map((line) => {
      const item = document.createElement('div');
      item.textContent = line;
      return item;
    }));
    this.report.hidden = lines.length === 0;
  }

  // A control being typed in keeps the keys to itself (its own text undo included).
  editing() {
    for (const { widget } of this.rows.values()) {
      if (widget.dirty && document.activeElement === widget.focusTarget() && widget.dirty()) {
        return true;
      }
    }
    return false;
  }
}
