// The test page's side of the extension: korvo.call(method, data) posts a request to this window, where the
// extension's content script takes it, and resolves with the host's reply { code, error, errorMessage, result,
// pieces }, or rejects when no reply came in time (say, without the extension).
const korvo = (() => {
  let next = 0;
  const waiting = new Map();
  window.addEventListener("message", (event) => {
    const message = event.data;
    if (event.source !== window || !message || message.korvo !== "reply" || !waiting.has(message.id)) {
      return;
    }
    waiting.get(message.id)(message.reply);
    waiting.delete(message.id);
  });

  function call(method, data, deadline = 120000) {
    const id = "page-" + ++next;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiting.delete(id);
        reject(new Error("no reply to " + method + " in " + deadline + " ms"));
      }, deadline);
      waiting.set(id, (reply) => {
        clearTimeout(timer);
        resolve(reply);
      });
      window.postMessage({ korvo: "request", id, method, data }, location.origin);
    });
  }

  // The bytes at the URL in base64, as a document's "content".
  async function base64Of(url) {
    const response = await fetch(url);
    if (!response.ok) {
      throw new Error(url + ": " + response.status);
    }
    // Read as bytes, never as a blob: Chromium caps blobs by the free disk, and a large document then "fails to
    // fetch" on a full build machine.
    const bytes = new Uint8Array(await response.arrayBuffer());
    let binary = "";
    for (let at = 0; at < bytes.length; at += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    }
    return btoa(binary);
  }

  // A document record of the file at the URL, inline in base64.
  async function document(url, id) {
    return { id, name: url.slice(url.lastIndexOf("/") + 1), content: await base64Of(url), contentEncoding: "base64" };
  }

  return { call, document, base64Of };
})();

// The form of page.html: a method and its data, sent through the extension, and the reply.
window.addEventListener("DOMContentLoaded", () => {
  const form = window.document.getElementById("ask");
  if (!form) {
    return;
  }
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const output = window.document.getElementById("reply");
    output.textContent = "…";
    try {
      const data = JSON.parse(form.elements.data.value || "{}");
      output.textContent = JSON.stringify(await korvo.call(form.elements.method.value, data), null, 2);
    } catch (error) {
      output.textContent = String(error);
    }
  });
});
