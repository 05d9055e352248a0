// The page: takes the images the user opens, hands each to the worker that
// runs the tool's report and cut on it, lays out what the worker says of
// the report and saves what the cut wrote. Nothing here reads an image or
// words a fact: the words are the report's, the items are the cut's files.
(function () {
  'use strict';

  const Zip = window.ZorvexZip;
  const View = window.ZorvexView;

  // No disk image comes near this; a larger file is refused before it is
  // read, so that it cannot use up the browser's memory.
  const MAX_IMAGE_BYTES = 256 * 1024 * 1024;
  // The page shows this much of the JSON report; the saved report is whole.
  const MAX_JSON_SHOWN = 256 * 1024;
  const ALL_ARCHIVE = 'zorvex-items.zip';

  const container = document.getElementById('images');
  const input = document.getElementById('files');
  const status = document.getElementById('status');
  const allBar = document.getElementById('all');
  const index = document.getElementById('index');
  const veil = document.getElementById('drop-veil');

  const images = [];
  let nextId = 1;
  // One image at a time: the worker runs one job at a time, and reading
  // many large files at once would only crowd the memory.
  let queue = Promise.resolve();

  // ---- The worker, where the core runs

  let worker = null;
  let nextJob = 1;
  const pending = new Map();

  function startWorker() {
    const source = document.getElementById('core-source').textContent;
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    worker = new Worker(url);
    URL.revokeObjectURL(url);
    worker.onmessage = (event) => {
      const answer = event.data;
      const job = pending.get(answer.id);
      if (!job) return;
      pending.delete(answer.id);
      if (answer.failed !== undefined) job.reject(new Error(answer.failed));
      else job.resolve(answer);
    };
    // A worker that cannot start fails every job it was given; the next
    // job gets a new one.
    worker.onerror = (event) => {
      event.preventDefault();
      worker = null;
      for (const job of pending.values()) job.reject(new Error(event.message || 'the core did not start'));
      pending.clear();
    };
  }

  function ask(message, transfer) {
    if (!worker) startWorker();
    const id = nextJob++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      worker.postMessage({ id, ...message }, transfer || []);
    });
  }

  function forget(image) {
    if (worker && image.sent) worker.postMessage({ op: 'forget', image: image.id });
  }

  // The report and the cut of the image's disk as it is chosen now. The
  // image's bytes go to the worker the first time, and stay there.
  async function analyse(image) {
    image.shown = null;
    image.files = new Map();
    image.problem = '';
    const message = { op: 'read', image: image.id, name: image.name, disk: image.disk,
      diskGiven: image.diskGiven };
    let transfer = [];
    if (!image.sent) {
      message.bytes = image.bytes;
      transfer = [image.bytes.buffer];
      image.sent = true;
      image.bytes = null;
    }
    const answer = await ask(message, transfer);
    if (answer.exit === 1 && !answer.shown) {
      image.problem = answer.problem;
      return;
    }
    image.shown = answer.shown;
    for (const file of answer.files) image.files.set(file.name, file.data);
    image.problem = answer.problem;
  }

  // The JSON report of the image's disk, made anew: its start as text, or
  // whole as bytes.
  function jsonReport(image, limit) {
    return ask({ op: 'json', image: image.id, disk: image.disk, diskGiven: image.diskGiven, limit });
  }

  // ---- Opening files

  // The same file as one open already: its name, size and time alike.
  function sameFile(image, file) {
    return image.name === (file.name || 'image') && image.size === file.size &&
      image.lastModified === file.lastModified;
  }

  function addFiles(fileList) {
    const files = Array.from(fileList);
    if (files.length === 0) return;
    performance.mark('zorvex:files-chosen');
    // The first section that this choice adds, or shows again: the focus
    // goes there once its images are read.
    let first = null;
    for (const file of files) {
      const already = images.find((image) => sameFile(image, file));
      if (already) {
        // Shown once: the section it has already is the one meant.
        first = first || already;
        announce((file.name || 'image') + ' is open already');
        continue;
      }
      const image = {
        id: nextId++,
        name: file.name || 'image',
        size: file.size,
        lastModified: file.lastModified,
        file,
        bytes: null,
        sent: false,
        modified: new Date(file.lastModified || Date.now()),
        disk: 0,
        diskGiven: false,
        urls: [],
      };
      images.push(image);
      first = first || image;
      image.section = newSection(image);
      container.append(image.section);
      queue = queue.then(() => open(image));
    }
    updateAllBar();
    queue = queue.then(() => {
      if (first && images.includes(first)) first.section.querySelector('h2').focus();
    });
  }

  async function open(image) {
    const file = image.file;
    image.file = null;
    if (!images.includes(image)) return;
    if (file.size > MAX_IMAGE_BYTES) {
      showProblem(image, 'This file is ' + View.grouped(file.size) + ' bytes, more than any disk ' +
        'image holds (256 MiB at most), so it was not read.');
      return;
    }
    if (file.size === 0) {
      showProblem(image, 'This file is empty: it holds no disk image.');
      return;
    }
    try {
      image.bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      showProblem(image, 'This file could not be read: ' + error.message);
      return;
    }
    await refresh(image);
  }

  async function refresh(image) {
    busy(image, true);
    try {
      await analyse(image);
    } catch (error) {
      image.shown = null;
      image.files = new Map();
      image.problem = 'The tool stopped on this file (' + (error && error.message || error) +
        '). The other images are not affected.';
    }
    if (!images.includes(image)) return;
    render(image);
    busy(image, false);
    performance.mark('zorvex:report-shown', { detail: image.name });
    announce(image.name + ': ' + verdict(image).text);
    updateAllBar();
  }

  // While an image is read its section says so, once that takes long
  // enough to notice (the style sheet waits a tenth of a second).
  function busy(image, reading) {
    const section = image.section;
    if (reading) section.setAttribute('aria-busy', 'true');
    else section.removeAttribute('aria-busy');
    section.querySelector('.reading').hidden = !reading;
  }

  // ---- Building the page

  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') node.className = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? '' : value);
    }
    for (const child of children) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : String(child));
    }
    return node;
  }

  function newSection(image) {
    const title = 'image-' + image.id + '-title';
    const section = el('section', { class: 'image', id: 'image-' + image.id,
      'aria-labelledby': title, 'aria-busy': 'true' },
      el('div', { class: 'image-head' },
        el('h2', { id: title, tabindex: '-1' }, image.name),
        el('p', { class: 'verdict' }),
        el('p', { class: 'reading' }, el('span', { class: 'spinner', 'aria-hidden': 'true' }), 'Reading…'),
        el('div', { class: 'actions' })),
      el('div', { class: 'body' }));
    return section;
  }

  function verdict(image) {
    if (!image.shown) return { text: 'not read', tone: 'bad' };
    return image.shown.verdict || { text: 'no disk', tone: 'bad' };
  }

  function showProblem(image, text) {
    image.problem = text;
    image.shown = null;
    render(image);
    busy(image, false);
    announce(image.name + ': ' + text);
    updateAllBar();
  }

  function forgetUrls(image) {
    for (const url of image.urls) URL.revokeObjectURL(url);
    image.urls = [];
  }

  function blobUrl(image, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    image.urls.push(url);
    return url;
  }

  function render(image) {
    forgetUrls(image);
    const section = image.section;
    const shown = image.shown;
    const said = verdict(image);
    const head = section.querySelector('.verdict');
    head.textContent = said.text;
    head.className = 'verdict ' + said.tone;

    const actions = section.querySelector('.actions');
    actions.replaceChildren();
    if (shown) {
      const save = el('button', { type: 'button', class: 'primary', onclick: () => saveImage(image) },
        'Save items (.zip)');
      if (image.files.size === 0) {
        save.disabled = true;
        save.title = 'The cut writes no file for this disk';
      }
      actions.append(save);
    }
    actions.append(el('button', { type: 'button', class: 'quiet', onclick: () => remove(image),
      'aria-label': 'Remove ' + image.name }, 'Remove'));

    const body = section.querySelector('.body');
    body.replaceChildren();
    if (image.problem) body.append(el('p', { class: 'message bad', role: 'alert' }, image.problem));
    if (!shown) {
      updateIndex();
      return;
    }

    if (shown.diskCount === 0) {
      const format = shown.facts.find(([label]) => label === 'format');
      body.append(el('p', { class: 'message bad', role: 'alert' }, 'No disk in this file: ',
        shown.notImage || (format ? format[1] : ''), '. Nothing is cut from it.'));
    }
    if (shown.formatHint) body.append(el('p', { class: 'message warn said' }, shown.formatHint));
    body.append(imageFacts(image));
    if (shown.diskCount > 0) {
      body.append(itemsPart(image));
      if (shown.disk) body.append(diskPart(shown.disk));
    }
    if (shown.imageAnomalies.shown.length) {
      body.append(el('h3', {}, 'Anomalies of the image'), lineList(shown.imageAnomalies));
    }
    body.append(jsonPart(image));
    updateIndex();
  }

  function factList(facts) {
    const list = el('dl', { class: 'facts' });
    for (const [label, value] of facts) list.append(el('dt', {}, label), el('dd', {}, value));
    return list;
  }

  function imageFacts(image) {
    const shown = image.shown;
    const part = el('div', { class: 'summary' }, factList(shown.facts));
    if (shown.choices.length > 1) {
      const id = 'image-' + image.id + '-disk';
      const select = el('select', { id, onchange: () => chooseDisk(image, Number(select.value)) });
      for (const choice of shown.choices) {
        select.append(el('option', { value: choice.index, selected: choice.index === shown.selectedDisk },
          'Disk ' + choice.index + (choice.name ? ': ' + choice.name : '') +
          (choice.verdict ? ' · ' + choice.verdict : '') +
          (choice.real ? '' : ' (not a real disk)')));
      }
      part.append(el('p', { class: 'chooser' }, el('label', { for: id }, 'Disk to report and save'),
        select));
    }
    return part;
  }

  async function chooseDisk(image, disk) {
    image.disk = disk;
    image.diskGiven = true;
    await (queue = queue.then(() => refresh(image)));
    const select = image.section.querySelector('select');
    if (select) select.focus();
  }

  function itemsPart(image) {
    const shown = image.shown;
    const part = el('div', { class: 'part' },
      el('h3', {}, 'Items of disk ' + shown.selectedDisk));
    if (shown.betterDisk) {
      const better = shown.betterDisk;
      part.append(el('p', { class: 'message warn said better-disk' }, better.text, ' ',
        el('button', { type: 'button', onclick: () => chooseDisk(image, better.index) },
          'Show disk ' + better.index)));
    }
    if (shown.layoutNote) part.append(el('p', { class: 'message warn said' }, shown.layoutNote));
    const table = el('table', { class: 'items' },
      el('thead', {}, el('tr', {},
        el('th', { scope: 'col' }, 'Item'),
        el('th', { scope: 'col' }, 'Where'),
        el('th', { scope: 'col', class: 'number' }, 'Bytes'),
        el('th', { scope: 'col' }, 'State'),
        el('th', { scope: 'col' }, 'Why'),
        el('th', { scope: 'col' }, el('span', { class: 'visually-hidden' }, 'Save')))));
    const rows = el('tbody');
    for (const item of shown.items) {
      const file = image.files.get(item.name);
      rows.append(el('tr', { class: item.state },
        el('th', { scope: 'row' }, item.name),
        el('td', { class: 'where' }, item.place),
        el('td', { class: 'number' }, item.length),
        el('td', { class: 'state-cell' }, el('span', { class: 'state ' + item.state }, item.state)),
        el('td', { class: 'why' }, item.reason, item.flags ? el('span', { class: 'flags' }, item.flags) : null),
        el('td', { class: 'save' }, file ? el('a', {
          href: blobUrl(image, file, 'application/octet-stream'),
          download: item.name,
          'aria-label': 'Save ' + item.name,
        }, 'Save') : el('span', { class: 'muted' }, 'not cut'))));
    }
    table.append(rows);
    part.append(scroller(table, 'Items'));
    return part;
  }

  // A table that may be wider than the page: it scrolls in a box of its
  // own, which says so while it holds more than it shows.
  function scroller(table, label) {
    const box = el('div', { class: 'scroll', tabindex: '0', role: 'region', 'aria-label': label },
      table);
    const cue = el('p', { class: 'scroll-cue', 'aria-hidden': 'true', hidden: true },
      'Scroll sideways for more →');
    const update = () => {
      const more = box.scrollWidth > box.clientWidth + 1;
      box.classList.toggle('overflows', more);
      box.classList.toggle('at-end', box.scrollLeft + box.clientWidth >= box.scrollWidth - 1);
      cue.hidden = !more;
    };
    new ResizeObserver(update).observe(box);
    box.addEventListener('scroll', update, { passive: true });
    return el('div', { class: 'scroll-part' }, box, cue);
  }

  function diskPart(disk) {
    const part = el('div', { class: 'part' }, el('h3', { class: 'disk-heading' }, disk.heading));
    part.append(factList(disk.facts));
    if (disk.layout.length) {
      const table = el('table', { class: 'layout' },
        el('caption', {}, 'Track layout'),
        el('thead', {}, el('tr', {},
          el('th', { scope: 'col' }, 'Tracks'),
          el('th', { scope: 'col', class: 'number' }, 'Sectors'),
          el('th', { scope: 'col' }, 'R'),
          el('th', { scope: 'col' }, 'N'),
          el('th', { scope: 'col', class: 'number' }, 'Bytes each'),
          el('th', { scope: 'col' }, 'Flags'))));
      const rows = el('tbody');
      for (const run of disk.layout) {
        rows.append(el('tr', {},
          el('th', { scope: 'row' }, run.first === run.last ? String(run.first) :
            run.first + '-' + run.last),
          el('td', { class: 'number' }, run.sectors),
          el('td', {}, run.r),
          el('td', {}, run.n),
          el('td', { class: 'number' }, run.bytes),
          el('td', {}, run.flags)));
      }
      table.append(rows);
      part.append(scroller(table, 'Track layout'));
    }
    if (disk.real) {
      part.append(el('h4', {}, 'Anomalies'));
      part.append(disk.anomalies.shown.length ? lineList(disk.anomalies) :
        el('p', { class: 'muted' }, 'None.'));
    }
    return part;
  }

  // Lines of the report, those past the first few folded away.
  function lineList(lines) {
    const list = el('ul', { class: 'anomalies' });
    for (const line of lines.shown) list.append(el('li', {}, line));
    if (lines.more.length) {
      const more = el('ul', { class: 'anomalies' });
      for (const line of lines.more) more.append(el('li', {}, line));
      return el('div', {}, list, el('details', {},
        el('summary', {}, View.grouped(lines.more.length) + ' more'), more));
    }
    return list;
  }

  function jsonPart(image) {
    const pre = el('pre', { class: 'json', tabindex: '0' });
    const save = el('button', { type: 'button', class: 'link', onclick: () => saveJson(image) },
      'Save the JSON report');
    const details = el('details', { class: 'json-report' },
      el('summary', {}, 'JSON report'),
      el('p', {}, save, ' · what ', el('code', {}, 'zorvex --list --json'), ' prints'),
      pre);
    // The report is made again, in the worker, only when asked for.
    details.addEventListener('toggle', async () => {
      if (!details.open || pre.textContent) return;
      const answer = await jsonReport(image, MAX_JSON_SHOWN);
      pre.textContent = answer.whole > MAX_JSON_SHOWN ?
        answer.text + '\n… (shown in part: save it to read it whole)' : answer.text;
    });
    return details;
  }

  // ---- Saving

  function download(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const link = el('a', { href: url, download: name, hidden: true });
    document.body.append(link);
    link.click();
    link.remove();
    // The download has its own hold on the bytes by then.
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  async function saveJson(image) {
    const answer = await jsonReport(image);
    download(answer.bytes, folderOf(image) + '.json', 'application/json');
  }

  // The images that were read, each with its folder in an archive of them
  // all; an image's own archive and report take the same name.
  function folders() {
    const list = images.filter((image) => image.shown);
    const names = View.folderNames(list.map((image) => image.name));
    return new Map(list.map((image, i) => [image, names[i]]));
  }

  function folderOf(image) {
    return folders().get(image);
  }

  function archiveEntries(list, names) {
    const entries = [];
    for (const image of list) {
      const folder = names.get(image);
      entries.push({ name: folder + '/' });
      for (const [name, data] of image.files) entries.push({ name: folder + '/' + name, data });
    }
    return entries;
  }

  function saveImage(image) {
    const names = folders();
    // The items are as old as the image they come from, so the same image
    // always makes the same archive.
    download(Zip.makeZip(archiveEntries([image], names), image.modified), names.get(image) + '.zip',
      'application/zip');
    performance.mark('zorvex:zip-saved', { detail: image.name });
  }

  function saveAll() {
    const names = folders();
    const list = [...names.keys()];
    if (!list.length) return;
    const newest = new Date(Math.max(...list.map((image) => image.modified.getTime())));
    download(Zip.makeZip(archiveEntries(list, names), newest), ALL_ARCHIVE, 'application/zip');
    performance.mark('zorvex:zip-saved', { detail: ALL_ARCHIVE });
  }

  function remove(image) {
    const at = images.indexOf(image);
    if (at < 0) return;
    images.splice(at, 1);
    forgetUrls(image);
    forget(image);
    image.bytes = null;
    image.section.remove();
    const next = images[at] || images[at - 1];
    if (next) next.section.querySelector('h2').focus();
    else document.getElementById('choose').focus();
    announce(image.name + ' removed');
    updateAllBar();
  }

  function updateAllBar() {
    allBar.hidden = images.length < 2;
    document.getElementById('save-all').disabled =
      images.filter((image) => image.shown).length < 2;
    updateIndex();
  }

  // Once there are several images, a list of them at the top, each with
  // its verdict, leads to its section.
  function updateIndex() {
    index.hidden = images.length < 2;
    const list = index.querySelector('ul');
    list.replaceChildren();
    if (index.hidden) return;
    for (const image of images) {
      const said = image.section.hasAttribute('aria-busy') ? null : verdict(image);
      list.append(el('li', {},
        el('a', { href: '#image-' + image.id, onclick: (event) => {
          event.preventDefault();
          image.section.scrollIntoView();
          image.section.querySelector('h2').focus();
        } }, image.name),
        said ? el('span', { class: 'verdict ' + said.tone }, said.text) : null));
    }
  }

  function announce(text) {
    status.textContent = text;
  }

  // ---- Controls

  document.getElementById('choose').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    addFiles(input.files);
    // The same file can be chosen again.
    input.value = '';
  });
  document.getElementById('save-all').addEventListener('click', saveAll);
  document.getElementById('clear').addEventListener('click', () => {
    for (const image of images.slice()) remove(image);
  });

  // Files dropped anywhere on the page, never opened by the browser in its place.
  let dragDepth = 0;
  const carriesFiles = (event) => event.dataTransfer &&
    Array.from(event.dataTransfer.types).includes('Files');
  window.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    dragDepth++;
    veil.hidden = false;
  });
  window.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) veil.hidden = true;
  });
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    veil.hidden = true;
    if (event.dataTransfer) addFiles(event.dataTransfer.files);
  });

  // The worker and its core are made while the user picks files.
  startWorker();
})();
