// Drives the page's chat test hook (window.__caldrowChat, installed under automation).

// A function that runs one hook operation in the page and answers its awaited value.
export function chatHook(app) {
  return (name, ...args) =>
    app.driver
      .executeAsyncScript(
        `const [name, args, done] = arguments;
         Promise.resolve(window.__caldrowChat[name](...args)).then(
           (value) => done({ ok: true, value: value === undefined ? null : JSON.parse(JSON.stringify(value)) }),
           (error) => done({ ok: false, error: String(error) }));`,
        name,
        args,
      )
      .then((r) => {
        if (!r.ok) throw new Error(`${name} failed: ${r.error}`);
        return r.value;
      });
}
