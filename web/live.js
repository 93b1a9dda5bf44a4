// The server's events: every change any page (or script) makes, pushed to this page as it
// happens, with its revision, who made it and the changed shader's editor. The browser opens
// the stream again by itself when it breaks; the first event of each stream says where the
// scene stands.

export class Live {
  // `handlers`: hello(event), change(event), state(event).
  constructor(url, handlers) {
    this.url = url;
    this.handlers = handlers;
  }

  // Resolves once the first stream has said hello.
  open() {
    return new Promise((ready) => {
      this.source = new EventSource(this.url);
      this.source.onmessage = (message) => {
        let event;
        try {
          event = JSON.parse(message.data);
        } catch {
          return;
        }
        if (event.kind === 'hello') {
          this.handlers.hello(event);
          ready();
        } else if (event.kind === 'saved') {
          this.handlers.state(event);
        } else {
          this.handlers.change(event);
        }
      };
    });
  }
}
