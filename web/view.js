// What the page shows of a report, in words, worked out from the report's
// JSON alone: every fact comes from the tool, and this only words it and
// folds it for reading. Kept apart from the page's DOM code so that it
// reads the same in any script.
(function (root) {
  'use strict';

  const FORMAT_LABELS = {
    d88: 'D88',
    'nfd-r0': 'NFD revision 0',
    'nfd-r1': 'NFD revision 1',
    fdd: 'FDD',
    dim: 'DIM',
    fdi: 'FDI',
    hdm: 'raw 2HD',
  };
  const MEDIA_NAMES = { 0x00: '2D', 0x10: '2DD', 0x20: '2HD', 0x30: '1D', 0x40: '1DD' };
  const STATUS_NAMES = {
    0xa0: 'ID CRC error',
    0xb0: 'data CRC error',
    0xe0: 'missing address mark',
    0xf0: 'missing data mark',
  };
  const FM = 0x40;
  const DELETED_DATA = 0x10;
  const WRITE_PROTECTED = 0x10;
  // An item's sectors when the report does not say: every item is read
  // as 1,024-byte sectors.
  const ITEM_SIZE_CODE = 3;
  // Beyond these, a description says how many more there are.
  const MAX_RUNS_SHOWN = 12;
  const MAX_SECTORS_NAMED = 8;
  // The disk fields that the page shows in words of its own; any other is a
  // format's own field, shown under its key.
  const DISK_FIELDS = new Set([
    'index', 'offset', 'name_hex', 'media_type', 'write_protect', 'size', 'bytes_in_file',
    'tracks', 'anomalies', 'repeat_of', 'zero_header',
  ]);

  // 1281968 -> "1,281,968", as the report groups digits.
  function grouped(value) {
    const text = String(Math.abs(value)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    return value < 0 ? '-' + text : text;
  }

  function plural(count, one, many) {
    return grouped(count) + ' ' + (count === 1 ? one : many);
  }

  function hex(byte) {
    return '0x' + (byte & 0xff).toString(16).padStart(2, '0');
  }

  function formatLabel(report) {
    return report.format_label || FORMAT_LABELS[report.format] || report.format;
  }

  function mediaName(code) {
    return (MEDIA_NAMES[code] || 'unknown') + ' (' + hex(code) + ')';
  }

  // Any byte but the two that D88 defines is said to be unknown, as the
  // tool says it: a stray bit is no protection either way.
  function writeProtect(byte) {
    const words = byte === 0 ? 'not protected' : byte === WRITE_PROTECTED ? 'protected' : 'unknown';
    return words + ' (' + hex(byte) + ')';
  }

  // Bytes given in hex as text: printable ASCII as it is, a backslash as
  // \\, every other byte as \xNN.
  function escapedHex(text) {
    let out = '';
    for (let i = 0; i + 1 < text.length; i += 2) {
      const byte = parseInt(text.substr(i, 2), 16);
      if (byte === 0x5c) out += '\\\\';
      else if (byte >= 0x20 && byte < 0x7f) out += String.fromCharCode(byte);
      else out += '\\x' + text.substr(i, 2);
    }
    return out;
  }

  // A disk is real unless it repeats an earlier one's offset or its header
  // is all zero: the reader counts those too, but they hold nothing.
  function isRealDisk(disk) {
    return disk.repeat_of === undefined && !disk.zero_header;
  }

  // "3 disks", or "64 disks found, 2 of them real: 1 with an all-zero
  // header, 61 at the offset of an earlier disk".
  function disksSummary(report) {
    const disks = report.disks;
    if (disks.length === 0) return 'none';
    const real = disks.filter(isRealDisk).length;
    if (real === disks.length) return plural(disks.length, 'disk', 'disks');
    // A repeat of an all-zero header is all zero too: it counts as a repeat,
    // as the tool's own report counts it.
    const repeats = disks.filter((disk) => disk.repeat_of !== undefined).length;
    const zero = disks.filter((disk) => disk.zero_header && disk.repeat_of === undefined).length;
    const why = [];
    if (zero > 0) why.push(grouped(zero) + ' with an all-zero header');
    if (repeats > 0) why.push(grouped(repeats) + ' at the offset of an earlier disk');
    return plural(disks.length, 'disk', 'disks') + ' found, ' + grouped(real) + ' real: ' +
      why.join(', ');
  }

  function diskSize(disk, decoded) {
    if (decoded) return plural(disk.size, 'byte', 'bytes') + ', the whole file';
    if (disk.size < 0) return grouped(disk.size) + ', negative: no track can be read';
    if (disk.bytes_in_file === disk.size) return plural(disk.size, 'byte', 'bytes') + ', all in the file';
    return plural(disk.size, 'byte', 'bytes') + ', of which the file holds ' + grouped(disk.bytes_in_file);
  }

  // The facts of one disk as [label, value] pairs.
  function diskFacts(report, disk) {
    const decoded = report.format !== 'd88';
    const facts = [
      ['Offset', grouped(disk.offset)],
      ['Name', '"' + escapedHex(disk.name_hex) + '"'],
      ['Write protect', writeProtect(disk.write_protect)],
      ['Media type', mediaName(disk.media_type)],
      [decoded ? 'Size' : 'Size field', diskSize(disk, decoded)],
    ];
    for (const [key, value] of Object.entries(disk)) {
      if (DISK_FIELDS.has(key)) continue;
      if (key.endsWith('_hex') && typeof value === 'string') {
        facts.push([words(key.slice(0, -4)), '"' + escapedHex(value) + '"']);
      } else if (typeof value === 'number') {
        facts.push([words(key), grouped(value) + ' (0x' + value.toString(16).padStart(2, '0') + ')']);
      } else if (typeof value !== 'object') {
        facts.push([words(key), String(value)]);
      }
    }
    const empty = disk.tracks.filter((track) => track.sectors.length === 0).length;
    facts.push(['Tracks', grouped(disk.tracks.length) + ' stored' +
      (empty > 0 ? ', ' + grouped(empty) + ' of them with no sectors' : '')]);
    return facts;
  }

  // A key of the report as words: "fdi_media" is "FDI media".
  function words(key) {
    const names = new Set(['fdi', 'dim', 'nfd', 'pda']);
    const text = key.split('_').map((word) => (names.has(word) ? word.toUpperCase() : word)).join(' ');
    return text.charAt(0).toUpperCase() + text.slice(1);
  }

  // The sector numbers of a track in stored order, runs folded: "1-8",
  // "1, 3, 5", "0 x65,530, 1-5".
  function sectorNumbers(sectors) {
    const parts = [];
    for (let i = 0; i < sectors.length;) {
      const first = sectors[i].r;
      let end = i + 1;
      if (end < sectors.length && sectors[end].r === first + 1) {
        while (end < sectors.length && sectors[end].r === sectors[end - 1].r + 1) end++;
      } else {
        while (end < sectors.length && sectors[end].r === first) end++;
      }
      if (parts.length === MAX_RUNS_SHOWN) {
        parts.push('and ' + grouped(sectors.length - i) + ' more');
        break;
      }
      const length = end - i;
      if (length === 1) parts.push(String(first));
      else if (sectors[i + 1].r === first) parts.push(first + ' x' + grouped(length));
      else parts.push(first + '-' + sectors[end - 1].r);
      i = end;
    }
    return parts.join(', ');
  }

  function densityName(density) {
    if (density === 0) return 'MFM';
    return density === FM ? 'FM' : 'density ' + hex(density);
  }

  function deletedName(deleted) {
    return deleted === DELETED_DATA ? 'deleted data' : 'deleted-data byte ' + hex(deleted);
  }

  function statusName(status) {
    return STATUS_NAMES[status] || 'status ' + hex(status);
  }

  // A record's flags: none for a plain MFM sector.
  function recordFlags(record) {
    const flags = [];
    if (record.density !== 0) flags.push(densityName(record.density));
    if (record.deleted !== 0) flags.push(deletedName(record.deleted));
    if (record.status !== 0) flags.push(statusName(record.status));
    return flags;
  }

  // The flags of a track's records, each with the sectors it is on unless
  // it is on them all: "MFM", "FM, deleted data on R 3". Every record has a
  // density, so MFM is named too; the other flags only where they are set.
  function trackFlags(sectors) {
    const out = [];
    const values = (field) => [...new Set(sectors.map((sector) => sector[field]))];
    const where = (field, value) => {
      const rs = sectors.filter((sector) => sector[field] === value).map((sector) => sector.r);
      if (rs.length === sectors.length) return '';
      const named = rs.slice(0, MAX_SECTORS_NAMED).join(', ');
      const more = rs.length - MAX_SECTORS_NAMED;
      return ' on R ' + named + (more > 0 ? ' and ' + grouped(more) + ' more' : '');
    };
    const densities = values('density');
    for (const value of densities) {
      out.push(densityName(value) + (densities.length === 1 ? '' : where('density', value)));
    }
    for (const value of values('deleted')) {
      if (value !== 0) out.push(deletedName(value) + where('deleted', value));
    }
    for (const value of values('status')) {
      if (value !== 0) out.push(statusName(value) + where('status', value));
    }
    return out.join(', ');
  }

  // One track's layout as the columns of the layout table.
  function trackLayout(sectors) {
    if (sectors.length === 0) {
      return { sectors: 'none', r: '', n: '', bytes: '', flags: '' };
    }
    const codes = [...new Set(sectors.map((s) => s.n))].sort((a, b) => a - b);
    let smallest = sectors[0].data_size;
    let largest = smallest;
    for (const sector of sectors) {
      smallest = Math.min(smallest, sector.data_size);
      largest = Math.max(largest, sector.data_size);
    }
    return {
      sectors: grouped(sectors.length),
      r: sectorNumbers(sectors),
      n: codes.join('/'),
      bytes: grouped(smallest) + (smallest === largest ? '' : ' to ' + grouped(largest)),
      flags: trackFlags(sectors),
    };
  }

  // What makes two tracks look alike: the same records, ID aside from C
  // and H, in the same order.
  function layoutKey(sectors) {
    return sectors
      .map((s) => [s.r, s.n, s.data_size, s.density, s.deleted, s.status].join(' '))
      .join(',');
  }

  // The tracks of a disk folded into runs of consecutive indexes with the
  // same layout: [{first, last, layout}].
  function trackRuns(tracks) {
    const runs = [];
    let key = null;
    for (const track of tracks) {
      const trackKey = layoutKey(track.sectors);
      const last = runs[runs.length - 1];
      if (last && last.last + 1 === track.track && trackKey === key) {
        last.last = track.track;
        continue;
      }
      runs.push({ first: track.track, last: track.track, layout: trackLayout(track.sectors) });
      key = trackKey;
    }
    return runs;
  }

  // Anomalies in the report's order, each run of four or more of one kind
  // folded: [{first, rest, tracks}], `rest` the anomalies past the first.
  function anomalyGroups(anomalies) {
    const groups = [];
    for (let i = 0; i < anomalies.length;) {
      let end = i + 1;
      while (end < anomalies.length && anomalies[end].kind === anomalies[i].kind) end++;
      const run = anomalies.slice(i, end);
      if (run.length >= 4) {
        groups.push({ first: run[0], rest: run.slice(1) });
      } else {
        for (const anomaly of run) groups.push({ first: anomaly, rest: [] });
      }
      i = end;
    }
    return groups;
  }

  function anomalyText(anomaly) {
    return (anomaly.track !== undefined ? 'track ' + anomaly.track + ': ' : '') + anomaly.text;
  }

  // "track 2 (1, 0) R 1-5"
  function itemPlace(item) {
    const size = 128 << (item.n === undefined ? ITEM_SIZE_CODE : item.n);
    const last = item.r + Math.floor((item.skip + item.length - 1) / size);
    return 'track ' + item.track + ' (' + item.c + ', ' + item.h + ') R ' + item.r +
      (last === item.r ? '' : '-' + last);
  }

  // Why an item is not whole, in the report's words; "" for a whole one.
  // The report's reason is whole, the bytes of a partial item among it;
  // without one, where the item stopped says it.
  function itemWhy(item) {
    if (item.state === 'whole') return '';
    if (item.reason) return item.reason;
    let why = '';
    if (item.stopped_at) {
      const stop = item.stopped_at;
      why = 'sector ' + stop.r + ' of track ' + stop.track +
        (stop.cause === 'missing' ? ' not found' : ' short (' + plural(stop.short_bytes, 'byte', 'bytes') + ')');
    }
    if (item.state === 'partial') {
      why += '; ' + grouped(item.bytes_from_image) + ' of ' + grouped(item.length) +
        ' bytes from the image, the rest zero';
    }
    return why;
  }

  // The flags of the sectors an item reads: "R 2 deleted data".
  function itemFlags(item) {
    const parts = [];
    for (const sector of item.sectors || []) {
      const flags = recordFlags(sector);
      if (flags.length) parts.push('R ' + sector.r + ' ' + flags.join(', '));
    }
    return parts.join('; ');
  }

  // "12 of 12 items whole", "9 of 12 items whole, 1 partial, 2 missing"
  function itemsSummary(report) {
    let text = report.whole + ' of ' + report.items.length + ' items whole';
    if (report.partial > 0) text += ', ' + report.partial + ' partial';
    if (report.missing > 0) text += ', ' + report.missing + ' missing';
    return text;
  }

  // A file's name without its extension, for its folder and archive.
  function stem(name) {
    const dot = name.lastIndexOf('.');
    const base = dot > 0 ? name.slice(0, dot) : name;
    return base === '' || base === '.' || base === '..' ? 'image' : base;
  }

  const api = {
    grouped, plural, formatLabel, mediaName, writeProtect, escapedHex, isRealDisk, disksSummary,
    diskFacts, trackRuns, trackLayout, anomalyGroups, anomalyText, itemPlace, itemWhy,
    itemFlags, itemsSummary, stem,
  };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.ZorvexView = api;
})(this);
