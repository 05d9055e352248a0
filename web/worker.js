// The page's worker: holds the images in the core's memory and runs the
// report and the cut on them there, so that the page never waits on either.
// It answers each message with one of its own under the same id:
//   {op: 'read', id, image, name, bytes?, disk, diskGiven}
//     -> {exit, shown, files: [{name, data}], problem}: what the page shows
//        of the report, and the cut's files; `bytes` the first time only
//   {op: 'json', id, image, disk, diskGiven, limit?}
//     -> {exit, text} or {exit, bytes}: the JSON report, made anew, its
//        first `limit` characters as text or whole as UTF-8 bytes
//   {op: 'forget', image}: no answer
// A failure of the core answers {failed: message}; the next job gets a
// core made anew.
(function () {
  'use strict';

  const View = self.ZorvexView;
  const utf8 = new TextDecoder('utf-8');
  const encoder = new TextEncoder();

  // id -> {name, pointer, size} in the core's memory, or {name, bytes}
  // while no core holds it.
  const images = new Map();
  // The core once it is made, and its making: every job waits on the one
  // making, so that no two cores are made and no image is placed in one
  // that is not used.
  let core = null;
  let making = null;

  async function loadCore() {
    if (!making) making = createZorvexModule();
    try {
      core = await making;
    } catch (error) {
      making = null;
      throw error;
    }
    return core;
  }

  // After a failure the core is dropped: the images move out of its memory
  // first, to go into the next one's.
  function dropCore() {
    if (!core) return;
    for (const image of images.values()) {
      if (image.pointer === undefined) continue;
      image.bytes = core.HEAPU8.slice(image.pointer, image.pointer + image.size);
      image.pointer = undefined;
    }
    core = null;
    making = null;
  }

  // The image's bytes in the core's memory, copied there once.
  function place(image) {
    if (image.pointer !== undefined) return;
    image.size = image.bytes.length;
    image.pointer = core._malloc(Math.max(1, image.size));
    if (!image.pointer) throw new Error('no memory for the image');
    core.HEAPU8.set(image.bytes, image.pointer);
    image.bytes = null;
  }

  // Runs `job(name, pointer, size)` with the image and the name in the
  // core's memory.
  async function withImage(id, job) {
    const image = images.get(id);
    await loadCore();
    place(image);
    const name = encoder.encode(image.name + '\0');
    const namePointer = core._malloc(name.length);
    core.HEAPU8.set(name, namePointer);
    try {
      return job(namePointer, image.pointer, image.size);
    } finally {
      core._free(namePointer);
    }
  }

  function bytesAt(pointer, size) {
    return core.HEAPU8.subarray(pointer, pointer + size);
  }

  // What the last job wrote to its standard output (0) or error (1).
  function streamText(stream) {
    return utf8.decode(bytesAt(core._zorvex_text(stream), core._zorvex_text_size(stream)));
  }

  function report(id, disk, diskGiven) {
    return withImage(id, (name, pointer, size) => {
      const exit = core._zorvex_report(name, pointer, size, disk, diskGiven ? 1 : 0, 1);
      return { exit, out: streamText(0), err: streamText(1) };
    });
  }

  function cut(id, disk, diskGiven) {
    return withImage(id, (name, pointer, size) => {
      const exit = core._zorvex_cut(name, pointer, size, disk, diskGiven ? 1 : 0);
      const files = [];
      for (let i = 0, count = core._zorvex_file_count(); i < count; i++) {
        const at = core._zorvex_file_name(i);
        let end = at;
        while (core.HEAPU8[end] !== 0) end++;
        files.push({
          name: utf8.decode(bytesAt(at, end - at)),
          data: bytesAt(core._zorvex_file_data(i), core._zorvex_file_size(i)).slice(),
        });
      }
      return { exit, files, err: streamText(1) };
    });
  }

  async function read(message) {
    if (message.bytes) images.set(message.image, { name: message.name, bytes: message.bytes });
    const listed = await report(message.image, message.disk, message.diskGiven);
    if (listed.exit === 1) {
      return { value: { exit: 1, problem: listed.err.trim() || 'The report could not be made.' } };
    }
    const parsed = JSON.parse(listed.out);
    const value = { exit: listed.exit, shown: View.shown(parsed), files: [], problem: '' };
    // The cut refuses a file with no disk, and the report has said so.
    if (parsed.disk_count === 0) return { value };
    const made = await cut(message.image, message.disk, message.diskGiven);
    // The cut's files in the report's order, which is its own.
    const byName = new Map(made.files.map((file) => [file.name, file.data]));
    for (const item of parsed.items) {
      if (byName.has(item.name)) value.files.push({ name: item.name, data: byName.get(item.name) });
    }
    if (made.exit === 1) value.problem = made.err.trim() || 'The cut failed.';
    return { value, transfer: value.files.map((file) => file.data.buffer) };
  }

  async function json(message) {
    const listed = await report(message.image, message.disk, message.diskGiven);
    if (listed.exit === 1) return { value: { exit: 1, problem: listed.err.trim() } };
    if (message.limit !== undefined) {
      const text = listed.out;
      return { value: { exit: listed.exit, text: text.slice(0, message.limit), whole: text.length } };
    }
    const bytes = encoder.encode(listed.out);
    return { value: { exit: listed.exit, bytes }, transfer: [bytes.buffer] };
  }

  // The core is made while the user picks files.
  loadCore().catch(() => {});

  self.onmessage = async (event) => {
    const message = event.data;
    if (message.op === 'forget') {
      const image = images.get(message.image);
      if (image && image.pointer !== undefined && core) core._free(image.pointer);
      images.delete(message.image);
      return;
    }
    try {
      const answer = message.op === 'read' ? await read(message) : await json(message);
      self.postMessage({ id: message.id, ...answer.value }, answer.transfer || []);
    } catch (error) {
      dropCore();
      self.postMessage({ id: message.id, failed: String((error && error.message) || error) });
    }
  };
})();
