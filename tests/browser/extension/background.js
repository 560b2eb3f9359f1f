// The test extension's service worker: sends each request of its content script to the signing host on
// ws://localhost:<port> (the "port" of the extension's storage, 9000 unless set) over a connection of its own, and
// answers with the host's reply, joined when it came in chunks.
//
// A request comes over a port from the content script: first { method, count }, then its count pieces { text, file }
// in order. One piece is the whole method data; more are the chunks of one message, sent on as they come.

const replyDeadline = 120000;

async function hostPort() {
  const stored = await chrome.storage.local.get({ port: 9000 });
  return stored.port;
}

function frame(id, method, data, meta) {
  return JSON.stringify({
    id,
    module: { type: "crypto", version: "1.0.0.0" },
    method: { type: method, data },
    meta: Object.assign({ format: { type: "message", version: "1.0.0.0" } }, meta),
  });
}

function serve(port) {
  const id = crypto.randomUUID();
  let request = null;
  let socket = null;
  let sent = 0;
  let result = "";
  let received = 0;
  let done = false;
  const waiting = [];

  const finish = (reply) => {
    if (done) {
      return;
    }
    done = true;
    clearTimeout(timer);
    if (socket) {
      socket.onclose = null;
      socket.close();
    }
    try {
      port.postMessage(reply);
    } catch (error) {
      // the page went away
    }
  };
  const timer = setTimeout(() => finish({ code: "extension", error: "the host did not answer in time" }), replyDeadline);

  const send = () => {
    while (socket && socket.readyState === WebSocket.OPEN && waiting.length) {
      const part = waiting.shift();
      ++sent;
      const meta = request.count === 1 ? {} : { id: part.file, chunk: String(sent), chunks: String(request.count) };
      socket.send(frame(id, request.method, part.text, meta));
    }
  };

  const open = async () => {
    socket = new WebSocket("ws://localhost:" + (await hostPort()));
    socket.onopen = send;
    socket.onmessage = (event) => {
      const reply = JSON.parse(event.data);
      if (reply.id !== id) {
        return;
      }
      result += reply.method.result;
      ++received;
      const chunks = reply.meta.chunks;
      if (!chunks || chunks === "1" || reply.meta.chunk === chunks) {
        finish({ code: reply.code, error: reply.error, errorMessage: reply.errorMessage, result, pieces: received });
      }
    };
    socket.onclose = () => finish({ code: "connection", error: "the host closed the connection", result: "" });
  };

  port.onMessage.addListener((message) => {
    if (!request) {
      request = message;
      open();
      return;
    }
    waiting.push(message);
    send();
  });
  port.onDisconnect.addListener(() => finish({}));
}

chrome.runtime.onConnect.addListener((port) => {
  // Only this extension's content scripts, in a tab.
  if (port.name !== "korvo" || port.sender.id !== chrome.runtime.id || !port.sender.tab) {
    port.disconnect();
    return;
  }
  serve(port);
});
