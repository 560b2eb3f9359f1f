// Relays the requests of the page it runs in to the extension, and the extension's replies back to that page alone:
// a reply is posted to this window's own origin, so no other window or frame can read it.
//
// Each request goes over a port of its own, as the pieces the extension sends the host: the method data whole when
// it is short, else the pieces of a chunked request, so that no message between here and the extension holds more
// than a piece of a large document.

// Base64 characters of a document per piece: a multiple of 4, so that the host decodes each piece on its own.
const pieceSize = 1 << 20;
// Method data at least this long goes in chunks.
const chunkedFrom = 1 << 20;

// The method data as the pieces of a chunked request, in order: { text, file } where file is the id of the document
// the piece belongs to ("" for the rest). A document record (an object with a long "content") becomes its head (the
// record up to the opening quote of its content), its content cut into pieces, and its tail (the closing quote and
// brace), all with the record's own id, so that the host writes the content straight to a file.
function pieces(data) {
  const parts = [];
  let plain = "";
  let documents = 0;
  const flush = () => {
    if (plain) {
      parts.push({ text: plain, file: "" });
      plain = "";
    }
  };
  const write = (value) => {
    if (Array.isArray(value)) {
      plain += "[";
      value.forEach((item, i) => {
        plain += i ? "," : "";
        write(item);
      });
      plain += "]";
    } else if (value !== null && typeof value === "object") {
      const long = typeof value.content === "string" && value.content.length > pieceSize;
      const keys = Object.keys(value).filter((key) => !(long && key === "content"));
      if (!long) {
        plain += "{";
        keys.forEach((key, i) => {
          plain += (i ? "," : "") + JSON.stringify(key) + ":";
          write(value[key]);
        });
        plain += "}";
        return;
      }
      flush();
      const file = "doc" + ++documents + "-" + crypto.randomUUID().replaceAll("-", "");
      const fields = keys.map((key) => JSON.stringify(key) + ":" + JSON.stringify(value[key]));
      parts.push({ text: "{" + fields.concat(['"content":"']).join(","), file });
      for (let at = 0; at < value.content.length; at += pieceSize) {
        parts.push({ text: value.content.slice(at, at + pieceSize), file });
      }
      parts.push({ text: '"}', file });
    } else {
      plain += JSON.stringify(value);
    }
  };
  write(data);
  flush();
  return parts;
}

window.addEventListener("message", (event) => {
  const message = event.data;
  if (event.source !== window || event.origin !== location.origin || !message || message.korvo !== "request") {
    return;
  }
  let answered = false;
  const answer = (reply) => {
    answered = true;
    window.postMessage({ korvo: "reply", id: message.id, reply }, location.origin);
  };
  const port = chrome.runtime.connect({ name: "korvo" });
  port.onMessage.addListener((reply) => {
    answer(reply);
    port.disconnect();
  });
  port.onDisconnect.addListener(() => {
    if (!answered) {
      answer({ code: "extension", error: "the extension dropped the request", result: "" });
    }
  });
  const text = JSON.stringify(message.data === undefined ? {} : message.data);
  const parts = text.length < chunkedFrom ? [{ text, file: "" }] : pieces(message.data);
  port.postMessage({ method: String(message.method), count: parts.length });
  parts.forEach((part) => port.postMessage(part));
});
